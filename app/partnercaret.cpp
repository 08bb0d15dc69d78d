/*
 * Draws a second caret over a text box, on a child widget that covers the box's viewport. A text
 * cursor of its own holds the place, so Qt shifts it as the document is edited. Scrolling,
 * resizing and the box's update requests all lead to follow(), which asks for the repaint; nothing
 * is painted until a position has been given.
 */
#include "partnercaret.h"

#include "displayblocks.h"

#include <QEvent>

#include <algorithm>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>

PartnerCaret::PartnerCaret(QPlainTextEdit* box)
    : QWidget(box->viewport())
    , box_(box)
    , caret_(box->document())
{
    setObjectName(QStringLiteral("partnerCaret"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(box->viewport()->rect());
    box->viewport()->installEventFilter(this);
    connect(box, &QPlainTextEdit::updateRequest, this, &PartnerCaret::follow);
    connect(box->verticalScrollBar(), &QScrollBar::valueChanged, this, &PartnerCaret::follow);
}

void PartnerCaret::moveTo(int position)
{
    // A cursor can stand no further than characterCount() - 1, as the count includes the closing
    // block separator. An empty document counts 1, so there every position becomes 0.
    caret_.setPosition(std::clamp(displayblocks::DocumentPosition(*box_->document(), position), 0,
                                  box_->document()->characterCount() - 1));
    placed_ = true;
    follow();
}

void PartnerCaret::placeInEdit(int documentPosition)
{
    caret_.setPosition(std::clamp(documentPosition, 0, box_->document()->characterCount() - 1));
    placed_ = true;
}

int PartnerCaret::position() const
{
    return displayblocks::TextPosition(*box_->document(), caret_.position());
}

QRect PartnerCaret::markRect() const
{
    const QRect line = box_->cursorRect(caret_);
    // A pole one pixel wide just left of where the box's own caret stands, with a flag at its
    // top that points back over the letter before: it stays off the letter after, however
    // thin (a comma, an i).
    return QRect(line.left() - 4, line.top() - 1, 4, line.height() + 1);
}

void PartnerCaret::follow()
{
    const QRect now = markRect();
    // shown_ is the place last asked for. Once the mark has moved, that place needs repainting
    // too, or the old mark could stay behind.
    if (now != shown_) {
        update(shown_.adjusted(-2, -2, 2, 2));
        shown_ = now;
    }
    update(now.adjusted(-2, -2, 2, 2));
}

void PartnerCaret::paintEvent(QPaintEvent*)
{
    if (!placed_)
        return;
    QPainter painter(this);
    const QColor colour = palette().color(QPalette::Highlight);
    const QRect mark = markRect();
    // With the caret line's left at 10, the mark covers x 6 to 9: the pole fills x 9, the flag x 6
    // to 9 in the top two rows.
    painter.fillRect(QRect(mark.right(), mark.top(), 1, mark.height()), colour);
    painter.fillRect(QRect(mark.left(), mark.top(), mark.width(), 2), colour);
}

bool PartnerCaret::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == box_->viewport() && event->type() == QEvent::Resize) {
        setGeometry(box_->viewport()->rect());
        follow();
    }
    return QWidget::eventFilter(watched, event);
}
