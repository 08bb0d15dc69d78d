#include "displayblocks.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>
#include <vector>

namespace displayblocks {

namespace {

// Whether a block continues the line of the block before it. The first block never does,
// whatever its format says: there is nothing before it. For walks over many blocks: they
// share a handful of formats, each looked at once.
class Continues {
public:
    bool operator()(const QTextBlock& block, bool first)
    {
        if (first)
            return false;
        const int index = block.blockFormatIndex();
        for (const auto& [known, value] : known_)
            if (known == index)
                return value;
        const bool value = block.blockFormat().boolProperty(ContinuesLine);
        if (known_.size() < 8)
            known_.emplace_back(index, value);
        return value;
    }

private:
    std::vector<std::pair<int, bool>> known_;
};

QTextBlockFormat continuingFormat()
{
    QTextBlockFormat format;
    format.setProperty(ContinuesLine, true);
    return format;
}

// Where to cut `line[from, to)` so that no piece is longer than Piece: just after the last space
// in the second half of each piece, anywhere when there is none, never inside a surrogate pair.
std::vector<qsizetype> cutsOf(QStringView line, qsizetype from, qsizetype to)
{
    std::vector<qsizetype> cuts;
    qsizetype start = from;
    while (to - start > Piece) {
        qsizetype cut = start + Piece;
        for (qsizetype i = cut; i > start + Piece / 2; --i) {
            if (line[i - 1] == u' ') {
                cut = i;
                break;
            }
        }
        if (line[cut - 1].isHighSurrogate() && line[cut].isLowSurrogate())
            --cut;
        cuts.push_back(cut);
        start = cut;
    }
    return cuts;
}

// Inserts one line's text (no line break in it) at the cursor, cut into continuing blocks.
void insertLine(QTextCursor& cursor, QStringView line)
{
    const std::vector<qsizetype> cuts = cutsOf(line, 0, line.size());
    if (cuts.empty()) {
        if (!line.isEmpty())
            cursor.insertText(line.toString());
        return;
    }
    // Many pieces in one insertion, a block separator between two: the toolkit gives every
    // block it makes the format of the block it inserts into, so that block continues a line
    // while it happens and gets its own format back afterwards. A few dozen pieces at a time
    // keep the text in passing small, however long the line.
    const QTextBlockFormat own = cursor.blockFormat();
    const int ownBlock = cursor.block().position();
    if (!own.boolProperty(ContinuesLine))
        cursor.setBlockFormat(continuingFormat());
    constexpr std::size_t PiecesAtOnce = 64;
    QString pieces;
    pieces.reserve(qsizetype(PiecesAtOnce) * (Piece + 1) + 1);
    qsizetype start = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const qsizetype end = i < cuts.size() ? cuts[i] : line.size();
        if (i > 0)
            pieces += QChar::ParagraphSeparator;
        pieces += line.sliced(start, end - start);
        start = end;
        if ((i + 1) % PiecesAtOnce == 0 || i == cuts.size()) {
            cursor.insertText(pieces);
            pieces.resize(0);
        }
    }
    if (!own.boolProperty(ContinuesLine)) {
        QTextCursor first(cursor.document());
        first.setPosition(ownBlock);
        first.setBlockFormat(own);
    }
}

// The blocks an edit between the two positions may have to cut or join: those it touched and
// one more on each side.
std::pair<QTextBlock, QTextBlock> blocksAround(const QTextDocument& document, int from, int to)
{
    const int last = std::max(0, document.characterCount() - 1);
    QTextBlock block = document.findBlock(std::clamp(from, 0, last));
    if (block.previous().isValid())
        block = block.previous();
    QTextBlock end = document.findBlock(std::clamp(to, 0, last));
    if (end.next().isValid())
        end = end.next();
    return {block, end};
}

// Whether rearrange() would change anything between the two positions: most edits leave every
// block as it may stay, and the check costs far less than an edit.
bool needsRearranging(const QTextDocument& document, int from, int to)
{
    auto [block, end] = blocksAround(document, from, to);
    Continues continues;
    for (int looked = 0; block.isValid(); block = block.next(), ++looked) {
        if (looked > 64)
            return true; // a large edit: the work itself tells
        const int length = block.length() - 1;
        if (length > MaxBlock)
            return true;
        const QTextBlock next = block.next();
        if (next.isValid() && continues(next, false)) {
            const int nextLength = next.length() - 1;
            if (length == 0 || nextLength == 0 || length + nextLength <= Piece)
                return true;
        }
        if (block == end)
            break;
    }
    return false;
}

bool rearrange(QTextDocument& document, QTextCursor& cursor, int from, int to, bool openEdit)
{
    if (!needsRearranging(document, from, to))
        return false;
    auto [block, end] = blocksAround(document, from, to);
    int endPosition = end.position() + end.length();
    bool changed = false;
    Continues continues;
    const auto edit = [&] {
        if (!changed && openEdit)
            cursor.joinPreviousEditBlock();
        changed = true;
    };
    while (block.isValid() && block.position() < endPosition) {
        // Joins the next block while it goes on this line and both fit in one piece, or either
        // is empty (an empty block would show as a line of its own).
        for (QTextBlock next = block.next(); next.isValid() && continues(next, false); next = block.next()) {
            const int length = block.length() - 1;
            const int nextLength = next.length() - 1;
            if (length != 0 && nextLength != 0 && length + nextLength > Piece)
                break;
            edit();
            // An empty block is taken out whole, and what remains has the next block's format:
            // it gets back the format of the block it now starts at.
            const int at = block.position();
            const QTextBlockFormat format = block.blockFormat();
            cursor.setPosition(next.position() - 1);
            cursor.deleteChar();
            --endPosition;
            block = document.findBlock(at);
            if (block.blockFormat() != format) {
                cursor.setPosition(at);
                cursor.setBlockFormat(format);
            }
        }
        const int length = block.length() - 1;
        if (length > MaxBlock) {
            const QString text = block.text();
            const std::vector<qsizetype> cuts = cutsOf(text, 0, text.size());
            edit();
            // From the last cut back: the positions of the earlier cuts stay as they are.
            for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) {
                cursor.setPosition(block.position() + int(*cut));
                cursor.insertBlock(continuingFormat());
            }
            endPosition += int(cuts.size());
            for (std::size_t i = 0; i < cuts.size() && block.isValid(); ++i)
                block = block.next();
        }
        block = block.next();
    }
    if (changed && openEdit)
        cursor.endEditBlock();
    return changed;
}

} // namespace

QString Text(const QTextDocument& document)
{
    // The raw text holds a separator between every two blocks, at the position before the later
    // one: each is dropped where that block continues the line, and is a '\n' elsewhere.
    QString text = document.toRawText();
    QChar* const chars = text.data();
    qsizetype read = 0;
    qsizetype write = 0;
    Continues continues;
    for (QTextBlock block = document.begin().next(); block.isValid(); block = block.next()) {
        const qsizetype separator = block.position() - 1;
        if (write != read)
            std::copy(chars + read, chars + separator, chars + write);
        write += separator - read;
        read = separator + 1;
        if (!continues(block, false))
            chars[write++] = u'\n';
    }
    if (write != read)
        std::copy(chars + read, chars + text.size(), chars + write);
    text.truncate(write + (text.size() - read));
    // A line separator (Shift+Enter) is a line break inside its block.
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

QString TextBetween(const QTextDocument& document, int from, int to)
{
    if (from > to)
        std::swap(from, to);
    const int textFrom = TextPosition(document, from);
    return Text(document).mid(textFrom, TextPosition(document, to) - textFrom);
}

int TextPosition(const QTextDocument& document, int documentPosition)
{
    const QTextBlock target = document.findBlock(std::max(0, documentPosition));
    int text = 0;
    Continues continues;
    const QTextBlock first = document.begin();
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (block != first && !continues(block, false))
            ++text;
        const int length = block.length() - 1;
        if (block == target)
            return text + std::clamp(documentPosition - block.position(), 0, length);
        text += length;
    }
    return text;
}

int DocumentPosition(const QTextDocument& document, qsizetype textPosition)
{
    return DocumentPositions(document, {textPosition}).front();
}

std::vector<int> DocumentPositions(const QTextDocument& document, const std::vector<qsizetype>& textPositions)
{
    std::vector<int> positions;
    positions.reserve(textPositions.size());
    qsizetype text = 0;
    QTextBlock block = document.begin();
    Continues continues;
    for (qsizetype wanted : textPositions) {
        while (block.isValid()) {
            const int length = block.length() - 1;
            const QTextBlock next = block.next();
            const bool nextContinues = next.isValid() && continues(next, false);
            if (wanted < text + length || (wanted == text + length && !nextContinues) || !next.isValid()) {
                positions.push_back(block.position() + int(std::clamp<qsizetype>(wanted - text, 0, length)));
                break;
            }
            text += length + (nextContinues ? 0 : 1);
            block = next;
        }
    }
    return positions;
}

void Insert(QTextCursor& cursor, QStringView text)
{
    QTextDocument& document = *cursor.document();
    // The edit of nearly every keystroke: a few letters or none, no line break, in place of
    // what is selected inside one block, which stays within MaxBlock. Nothing to cut; a block
    // that only grows has nothing to join either, and one that shrank looks at its neighbours.
    if (text.size() <= Piece && std::none_of(text.begin(), text.end(), [](QChar c) {
            return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator;
        })) {
        const int start = cursor.selectionStart();
        const int end = cursor.selectionEnd();
        const QTextBlock block = document.findBlock(start);
        if (end < block.position() + block.length() && block.length() - 1 - (end - start) + text.size() <= MaxBlock) {
            if (start == end) {
                if (!text.isEmpty())
                    cursor.insertText(text.toString());
                return;
            }
            cursor.beginEditBlock();
            if (text.isEmpty())
                cursor.removeSelectedText();
            else
                cursor.insertText(text.toString());
            QTextCursor work(&document);
            rearrange(document, work, cursor.position(), cursor.position(), false);
            cursor.endEditBlock();
            return;
        }
    }
    cursor.beginEditBlock();
    if (cursor.hasSelection()) {
        // Removing from the start of a block into a later one leaves the later block's format
        // on what remains; what remains starts where the first did.
        const int start = cursor.selectionStart();
        const QTextBlock first = document.findBlock(start);
        const bool fromBlockStart = first.position() == start && first.next().isValid() &&
                                    cursor.selectionEnd() > first.position() + first.length() - 1;
        const QTextBlockFormat format = first.blockFormat();
        cursor.removeSelectedText();
        if (fromBlockStart && cursor.block().blockFormat() != format)
            cursor.setBlockFormat(format);
    }
    const int from = cursor.position();
    qsizetype start = 0;
    // The next of each kind of line break, found by the toolkit's fast search and looked for
    // again once passed: a long line is read three times quickly, not once slowly.
    qsizetype next[] = {-2, -2, -2};
    const char16_t breaks[] = {u'\n', u'\r', QChar::ParagraphSeparator};
    const auto nextBreak = [&](qsizetype at) {
        qsizetype nearest = text.size();
        for (int kind = 0; kind < 3; ++kind) {
            if (next[kind] != -1 && next[kind] < at)
                next[kind] = text.indexOf(QChar(breaks[kind]), at);
            if (next[kind] != -1)
                nearest = std::min(nearest, next[kind]);
        }
        return nearest;
    };
    for (qsizetype i = nextBreak(0);; i = nextBreak(start)) {
        insertLine(cursor, text.sliced(start, i - start));
        if (i < text.size()) {
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            cursor.insertBlock(QTextBlockFormat());
        }
        start = i + 1;
        if (start > text.size())
            break;
    }
    // Another cursor does the cutting and joining: this one moves with the text to its end.
    // The blocks made here are cut right already; those it went into and out of may not be.
    QTextCursor work(&document);
    const int to = cursor.position();
    rearrange(document, work, to, to, false);
    rearrange(document, work, from, from, false);
    cursor.endEditBlock();
}

void SetText(QTextDocument& document, const QString& text)
{
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(QTextBlockFormat());
    Insert(cursor, text);
    cursor.endEditBlock();
}

bool NeedsRearranging(const QTextDocument& document, int from, int to)
{
    return needsRearranging(document, from, to);
}

bool Rearrange(QTextDocument& document, int from, int to)
{
    QTextCursor cursor(&document);
    return rearrange(document, cursor, from, to, true);
}

} // namespace displayblocks
