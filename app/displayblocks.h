// A text box's document holds a long line as several blocks of a few hundred characters, so
// that an edit lays out one short block instead of the whole line, and a long line from the
// partner is shown without laying out all of it. A block that goes on the line of the block
// before it carries the ContinuesLine property in its block format: the boundary before it is
// no line break anywhere the text is read (the wire, the clipboard, caret numbers). The format
// is part of the document, so undo and redo restore it with the text.
//
// Two kinds of position: a document position counts the separators between blocks, a text
// position counts one character per line break as the user typed it and nothing for the
// boundary before a continuing block. At that boundary the end of the block before and the
// start of the continuing block are one text position; it maps back to the start of the
// continuing block, where a wrapped line's caret stands too.
#pragma once

#include <QString>
#include <QTextFormat>

#include <vector>

class QTextCursor;
class QTextDocument;

namespace displayblocks {

// The block-format property that marks a block going on the line of the block before.
inline constexpr int ContinuesLine = QTextFormat::UserProperty + 0x5e1;
// Blocks are cut to about Piece characters, at a space where there is one, once longer than
// MaxBlock; two neighbours of one line are joined while together at most Piece long.
inline constexpr int Piece = 512;
inline constexpr int MaxBlock = 2 * Piece;

// The document's text: one '\n' per line break (a paragraph or a line separator), no break
// between the blocks of one line, a non-breaking space kept as it is.
QString Text(const QTextDocument& document);
// The text between two document positions, as Text() gives it.
QString TextBetween(const QTextDocument& document, int from, int to);

int TextPosition(const QTextDocument& document, int documentPosition);
int DocumentPosition(const QTextDocument& document, qsizetype textPosition);
// DocumentPosition of each of `textPositions`, which go from low to high, in one pass.
std::vector<int> DocumentPositions(const QTextDocument& document, const std::vector<qsizetype>& textPositions);

// Inserts `text` at the cursor (its selection replaced), each line break of it ("\n",
// "\r\n", "\r", U+2029) as one, a long line cut into blocks as it goes in. The cursor ends
// after the text.
void Insert(QTextCursor& cursor, QStringView text);
// Replaces the whole document with `text`, laid out in blocks.
void SetText(QTextDocument& document, const QString& text);

// Cuts the blocks between two document positions (and their neighbours) that have grown too
// long and joins short neighbours of one line, including a continuing block left empty. The
// text does not change. Joins the last edit for undo: one undo takes back the edit and this.
// Returns whether it changed the document.
bool Rearrange(QTextDocument& document, int from, int to);
// Whether Rearrange would change anything there; it looks at a few blocks and edits nothing.
bool NeedsRearranging(const QTextDocument& document, int from, int to);

} // namespace displayblocks
