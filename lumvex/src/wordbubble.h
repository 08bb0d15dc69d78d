// The partner's words over their head: which lines of the text show, and the bubble they are
// drawn in. The bubble is drawn with the desktop's font into a small image when the words or
// their size change; each frame only lays that image over the view.
#pragma once

#include <lumvex/core/mesh.h>

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringView>

#include <functional>
#include <vector>

namespace lumvex {

// The lines a bubble shows: the caret's line and the one before it, wrapped as a text box of
// the bubble's width wraps them.
struct WordLines {
    std::vector<QString> lines; // top first; a line keeps the spaces it breaks after
    int caretLine = -1;         // in `lines`; -1 when nothing shows
    int caretColumn = 0;        // letters of that line before the caret
};

// Wraps `text` (line breaks as '\n') at spaces to lines no wider than `width`, where
// `advance` tells each letter's width; a word wider than a line breaks where it must.
// Returns the last `maxLines` lines up to the one holding `caret` (a letter index, clamped
// into the text): where the partner types, which is the text's end while they write on.
// Only the stretch before the caret that can reach the bubble is wrapped, so that a long
// text costs no more than a short one.
WordLines layoutWords(QStringView text, qsizetype caret, int maxLines, int width,
                      const std::function<int(QChar)>& advance);

// How a bubble looks at a size.
struct BubbleStyle {
    int letterPixels = 11;  // the font's pixel size
    int maxLines = 2;
    int widthLetters = 18;  // the text's width, in letter sizes
    QColor caret{214, 64, 24}; // the partner's caret
};

// Draws the bubble of `text` with its caret into premultiplied pixels (empty when there is
// nothing to show), with a small tail under it pointing down at the speaker.
Image drawWordBubble(const QString& text, qsizetype caret, const QFont& font, const BubbleStyle& style);

} // namespace lumvex
