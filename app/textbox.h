// The window's text boxes: a QPlainTextEdit whose document holds long lines in display blocks
// (displayblocks.h), so that a keystroke or a partner's message lays out a few hundred
// characters whatever the length of the text. Everything that reads the box sees the text as
// typed: its text(), the clipboard, the caret counted in text positions, the accessible text.
#pragma once

#include <QPlainTextEdit>

// No Q_OBJECT of its own: it adds no signal or property, and to the accessibility tree and to
// anything else that asks its class it stays the QPlainTextEdit it behaves as.
class TextBox : public QPlainTextEdit {
public:
    explicit TextBox(QWidget* parent = nullptr);

    // The text as typed: one '\n' per line break, a non-breaking space kept.
    QString text() const;
    // Replaces the whole text.
    void setText(const QString& text);
    // Tells the box the text an edit of its owner has just left in it, exactly as text() reads
    // it, so that the next text() need not read the document again.
    void noteText(const QString& text);
    // Where the caret (the start of a selection) stands, in text positions.
    int caretPosition() const;
    int textPosition(int documentPosition) const;
    int documentPosition(qsizetype textPosition) const;

    // True while the box cuts or joins its blocks after an edit: the text is the same, so
    // nothing that follows the text needs to act on the change signals of that moment.
    bool isRearranging() const { return rearranging_; }

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    mutable QString text_;
    mutable bool textStale_ = true;
    int dirtyFrom_ = -1;
    int dirtyTo_ = -1;
    bool rearranging_ = false;
    bool rearrangeQueued_ = false;

    void noteChange(int from, int removed, int added);
    void rearrange();
    // Around an edit of the user's that may remove a selection: the block where the selection
    // started keeps its format (the toolkit gives it the format of the block where it ended).
    template <typename Edit>
    void userEdit(Edit&& edit);
};
