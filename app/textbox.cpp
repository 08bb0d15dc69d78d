#include "textbox.h"

#include "displayblocks.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace {

// What a screen reader reads of the box: its text as typed and offsets into that text, the
// boundaries between the blocks of a line left out.
class AccessibleTextBox : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleTextBox(TextBox* box)
        : QAccessibleWidget(box, QAccessible::EditableText)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return box()->text();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiLine = true;
        state.editable = !box()->isReadOnly();
        state.readOnly = box()->isReadOnly();
        state.selectableText = true;
        return state;
    }

    // ---- the text interface, in text positions ----
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        const QTextCursor cursor = box()->textCursor();
        if (selectionIndex == 0 && cursor.hasSelection()) {
            *startOffset = box()->textPosition(cursor.selectionStart());
            *endOffset = box()->textPosition(cursor.selectionEnd());
        }
    }
    int selectionCount() const override { return box()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex != 0)
            return;
        QTextCursor cursor = box()->textCursor();
        cursor.clearSelection();
        box()->setTextCursor(cursor);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex != 0)
            return;
        QTextCursor cursor = box()->textCursor();
        cursor.setPosition(box()->documentPosition(startOffset));
        cursor.setPosition(box()->documentPosition(endOffset), QTextCursor::KeepAnchor);
        box()->setTextCursor(cursor);
    }
    int cursorPosition() const override { return box()->textPosition(box()->textCursor().position()); }
    void setCursorPosition(int position) override
    {
        QTextCursor cursor = box()->textCursor();
        cursor.setPosition(box()->documentPosition(position));
        box()->setTextCursor(cursor);
    }
    QString text(int startOffset, int endOffset) const override
    {
        return box()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(box()->text().size()); }
    QRect characterRect(int offset) const override
    {
        QTextCursor cursor = box()->textCursor();
        cursor.setPosition(box()->documentPosition(offset));
        const QRect rect = box()->cursorRect(cursor);
        return QRect(box()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint inViewport = box()->viewport()->mapFromGlobal(point);
        return box()->textPosition(box()->cursorForPosition(inViewport).position());
    }
    void scrollToSubstring(int startIndex, int) override
    {
        setCursorPosition(startIndex);
        box()->ensureCursorVisible();
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return QString();
    }

private:
    TextBox* box() const { return static_cast<TextBox*>(widget()); }
};

QAccessibleInterface* accessibleTextBox(const QString&, QObject* object)
{
    if (auto* box = dynamic_cast<TextBox*>(object))
        return new AccessibleTextBox(box);
    return nullptr;
}

} // namespace

TextBox::TextBox(QWidget* parent)
    : QPlainTextEdit(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleTextBox);
        return true;
    }();
    Q_UNUSED(installed);
    connect(document(), &QTextDocument::contentsChange, this, &TextBox::noteChange);
    // Every keystroke lays out its line again, in the sender's box and in the partner's, and
    // shaping the line (kerning, ligatures) is half of that; the text these boxes carry is
    // Latin and reads the same without. A script that cannot be shown unshaped is still shaped.
    // Only the strategy is set: family and size still come from the window.
    QFont unshaped;
    unshaped.setStyleStrategy(QFont::PreferNoShaping);
    setFont(unshaped);
}

QString TextBox::text() const
{
    // Read by several handlers of one change: made once per change.
    if (textStale_) {
        text_ = displayblocks::Text(*document());
        textStale_ = false;
    }
    return text_;
}

void TextBox::setText(const QString& text)
{
    displayblocks::SetText(*document(), text);
}

void TextBox::noteText(const QString& text)
{
    Q_ASSERT(text == displayblocks::Text(*document()));
    text_ = text;
    textStale_ = false;
}

int TextBox::caretPosition() const
{
    return textPosition(textCursor().selectionStart());
}

int TextBox::textPosition(int documentPosition) const
{
    return displayblocks::TextPosition(*document(), documentPosition);
}

int TextBox::documentPosition(qsizetype textPosition) const
{
    return displayblocks::DocumentPosition(*document(), textPosition);
}

QMimeData* TextBox::createMimeDataFromSelection() const
{
    // The line as typed, without the boundaries of its blocks.
    const QTextCursor selection = textCursor();
    auto* data = new QMimeData;
    data->setText(displayblocks::TextBetween(*document(), selection.selectionStart(), selection.selectionEnd()));
    return data;
}

void TextBox::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || !source || !source->hasText())
        return;
    QTextCursor cursor = textCursor();
    displayblocks::Insert(cursor, source->text());
    setTextCursor(cursor);
    ensureCursorVisible();
}

void TextBox::noteChange(int from, int removed, int added)
{
    if (removed != 0 || added != 0)
        textStale_ = true;
    // Most edits leave every block as it may stay.
    if (rearranging_ || !displayblocks::NeedsRearranging(*document(), from, from + added))
        return;
    if (dirtyFrom_ < 0) {
        dirtyFrom_ = from;
        dirtyTo_ = from + added;
    } else {
        // Positions after this change moved by it.
        if (dirtyTo_ >= from)
            dirtyTo_ = std::max(from, dirtyTo_ + added - removed);
        dirtyFrom_ = std::min(dirtyFrom_, from);
        dirtyTo_ = std::max(dirtyTo_, from + added);
    }
    // An edit that does not come through the box's own handlers (setPlainText, undo from the
    // menu) is seen to once the event loop is back.
    if (!rearrangeQueued_) {
        rearrangeQueued_ = true;
        QMetaObject::invokeMethod(this, &TextBox::rearrange, Qt::QueuedConnection);
    }
}

void TextBox::rearrange()
{
    rearrangeQueued_ = false;
    if (dirtyFrom_ < 0)
        return;
    const int from = dirtyFrom_;
    const int to = dirtyTo_;
    dirtyFrom_ = dirtyTo_ = -1;
    rearranging_ = true;
    displayblocks::Rearrange(*document(), from, to);
    rearranging_ = false;
}

template <typename Edit>
void TextBox::userEdit(Edit&& edit)
{
    const QTextCursor before = textCursor();
    const int start = before.selectionStart();
    const QTextBlock first = document()->findBlock(start);
    const bool acrossBlocks = before.hasSelection() && first.position() == start &&
                              before.selectionEnd() > first.position() + first.length() - 1;
    const QTextBlockFormat format = first.blockFormat();
    edit();
    if (acrossBlocks) {
        QTextCursor at(document());
        at.setPosition(std::min(start, document()->characterCount() - 1));
        if (at.block().position() == start && at.block().blockFormat() != format) {
            rearranging_ = true;
            at.joinPreviousEditBlock();
            at.setBlockFormat(format);
            at.endEditBlock();
            rearranging_ = false;
        }
    }
    rearrange();
}

void TextBox::keyPressEvent(QKeyEvent* event)
{
    QTextCursor cursor = textCursor();
    const bool plain = !cursor.hasSelection() && !isReadOnly();
    const QTextBlock block = cursor.block();
    const bool atContinuingStart = plain && cursor.position() == block.position() && block.previous().isValid() &&
                                   block.blockFormat().boolProperty(displayblocks::ContinuesLine);
    const bool atEndBeforeContinuing = plain && cursor.position() == block.position() + block.length() - 1 &&
                                       block.next().isValid() &&
                                       block.next().blockFormat().boolProperty(displayblocks::ContinuesLine);
    // At the boundary before a continuing block, Backspace and Delete take the letter on the
    // other side of it: the boundary itself is no character of the text.
    if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier) && atContinuingStart) {
        userEdit([&] {
            cursor.setPosition(block.position() - 1);
            cursor.deletePreviousChar();
            setTextCursor(cursor);
        });
        event->accept();
        return;
    }
    if (event == QKeySequence::Delete && atEndBeforeContinuing) {
        userEdit([&] {
            cursor.setPosition(block.position() + block.length());
            cursor.deleteChar();
            setTextCursor(cursor);
        });
        event->accept();
        return;
    }
    // A new line starts with a block of its own format: the toolkit would give it the format
    // of the block it splits, and a line break typed in a continuing block would be none.
    if (event == QKeySequence::InsertParagraphSeparator && !isReadOnly()) {
        userEdit([&] {
            cursor.beginEditBlock();
            cursor.removeSelectedText();
            cursor.insertBlock(QTextBlockFormat());
            cursor.endEditBlock();
            setTextCursor(cursor);
        });
        ensureCursorVisible();
        event->accept();
        return;
    }
    const bool stepsOneLetter = event == QKeySequence::MoveToNextChar || event == QKeySequence::MoveToPreviousChar ||
                                event == QKeySequence::SelectNextChar || event == QKeySequence::SelectPreviousChar;
    if (event == QKeySequence::Undo || event == QKeySequence::Redo) {
        // Undo and redo bring back blocks as they were, already cut and joined; an edit now
        // would end the redo history.
        QPlainTextEdit::keyPressEvent(event);
        dirtyFrom_ = dirtyTo_ = -1;
        return;
    }
    const int positionBefore = cursor.position();
    userEdit([&] { QPlainTextEdit::keyPressEvent(event); });
    // A step across the boundary before a continuing block moves no letter: one step more.
    if (stepsOneLetter && textCursor().position() != positionBefore &&
        textPosition(textCursor().position()) == textPosition(positionBefore)) {
        QTextCursor step = textCursor();
        const bool forward = step.position() > positionBefore;
        step.movePosition(forward ? QTextCursor::NextCharacter : QTextCursor::PreviousCharacter,
                          event->modifiers() & Qt::ShiftModifier ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
        setTextCursor(step);
    }
}

void TextBox::inputMethodEvent(QInputMethodEvent* event)
{
    userEdit([&] { QPlainTextEdit::inputMethodEvent(event); });
}

void TextBox::contextMenuEvent(QContextMenuEvent* event)
{
    userEdit([&] { QPlainTextEdit::contextMenuEvent(event); });
}
