// The partner's caret in the incoming box, drawn whether or not the box has the focus: a pole
// in the palette's highlight colour with a small flag on top, unlike the box's own blinking
// caret, so the reader sees where the partner edits while typing elsewhere.
#pragma once

#include <QTextCursor>
#include <QWidget>

class QPlainTextEdit;

class PartnerCaret : public QWidget {
    Q_OBJECT

public:
    // Lies over the box's viewport and follows its scrolling and edits.
    explicit PartnerCaret(QPlainTextEdit* box);

    // A position in the box's text as typed (BoxText); the caret then moves with edits made
    // before it. The mark shows from the first call on: before the partner has sent anything,
    // there is no caret of theirs to show.
    void moveTo(int position);
    // The same for a document position, while the box's document is inside an edit block that
    // changes its text: the mark follows once the edit has laid its line out (the box then asks
    // for an update), with no second look at the line before that.
    void placeInEdit(int documentPosition);
    int position() const;
    // Where the mark is drawn, in the viewport's coordinates.
    QRect markRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPlainTextEdit* box_;
    QTextCursor caret_;
    QRect shown_;
    bool placed_ = false;
    void follow();
};
