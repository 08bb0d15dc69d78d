#include "wordbubble.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace lumvex {

namespace {

// Wrapping starts this many letters before the caret at most, at a fixed grid so that the
// lines before the caret do not reflow while the partner types on.
constexpr qsizetype WrapReach = 2048;

struct Span {
    qsizetype start, end; // [start, end) of the text; a hard break after end is not in it
};

} // namespace

WordLines layoutWords(QStringView text, qsizetype caret, int maxLines, int width,
                      const std::function<int(QChar)>& advance)
{
    WordLines out;
    const qsizetype length = text.size();
    if (length == 0 || maxLines <= 0)
        return out;
    caret = std::clamp<qsizetype>(caret, 0, length);
    width = std::max(width, 1);

    // The paragraph before the caret's paragraph can show only its last line: start there.
    qsizetype from = caret;
    for (int breaks = 0; from > 0; --from)
        if (text[from - 1] == u'\n' && ++breaks == 2)
            break;
    if (caret - from > WrapReach) {
        qsizetype grid = ((caret - WrapReach) / 1024) * 1024;
        while (grid < caret && text[grid] != u' ' && text[grid] != u'\n')
            ++grid;
        from = std::clamp(grid + 1, from, caret);
    }

    // One line of [pos, paragraphEnd): as many letters as fit, broken after a space where
    // one is; spaces after the break hang past the edge, as in a text box.
    auto wrapOne = [&](qsizetype pos, qsizetype paragraphEnd) {
        int used = 0;
        qsizetype end = pos, afterSpace = -1;
        while (end < paragraphEnd) {
            const QChar c = text[end];
            const int w = advance(c);
            if (c != u' ' && used + w > width && end > pos)
                break;
            used += w;
            if (c == u' ')
                afterSpace = end + 1;
            ++end;
        }
        if (end < paragraphEnd && afterSpace > pos)
            end = afterSpace;
        while (end < paragraphEnd && text[end] == u' ')
            ++end;
        return end;
    };

    // Lines from `from` up to the one holding the caret, which is then the last.
    std::vector<Span> lines;
    for (qsizetype pos = from;;) {
        qsizetype paragraphEnd = pos;
        while (paragraphEnd < length && text[paragraphEnd] != u'\n')
            ++paragraphEnd;
        bool done = false;
        qsizetype at = pos;
        do {
            const qsizetype end = wrapOne(at, paragraphEnd);
            lines.push_back({at, end});
            at = end;
            done = at > caret; // a caret where a line wraps stands at the next line's start
        } while (!done && at < paragraphEnd);
        if (done || caret <= paragraphEnd)
            break;
        pos = paragraphEnd + 1;
    }

    const int caretLine = int(lines.size()) - 1;
    const int first = std::max(0, caretLine - maxLines + 1);
    for (int i = first; i <= caretLine; ++i) {
        const Span& s = lines[std::size_t(i)];
        out.lines.push_back(text.mid(s.start, s.end - s.start).toString());
    }
    out.caretLine = caretLine - first;
    out.caretColumn = int(caret - lines[std::size_t(caretLine)].start);
    return out;
}

Image drawWordBubble(const QString& text, qsizetype caret, const QFont& baseFont, const BubbleStyle& style)
{
    Image out;
    QFont font = baseFont;
    font.setPixelSize(std::max(4, style.letterPixels));
    const QFontMetrics metrics(font);
    const int textWidth = std::max(8, style.widthLetters * font.pixelSize());
    const WordLines shown = layoutWords(text, caret, style.maxLines, textWidth,
                                        [&metrics](QChar c) { return metrics.horizontalAdvance(c); });
    if (shown.lines.empty())
        return out;

    // The bubble as wide as its widest line, its caret included.
    const int pad = std::max(3, font.pixelSize() / 3);
    const int lineHeight = metrics.height();
    int widest = 0;
    for (const QString& line : shown.lines) {
        qsizetype n = line.size();
        while (n > 0 && line[n - 1] == u' ')
            --n;
        widest = std::max(widest, metrics.horizontalAdvance(line.left(n)));
    }
    const int caretX = metrics.horizontalAdvance(shown.lines[std::size_t(shown.caretLine)].left(shown.caretColumn));
    widest = std::clamp(std::max(widest, caretX + 2), font.pixelSize(), textWidth + font.pixelSize());
    const int tail = std::max(3, font.pixelSize() / 2);
    const int w = widest + 2 * pad + 2;
    const int boxHeight = int(shown.lines.size()) * lineHeight + 2 * pad;
    const int h = boxHeight + tail + 1;

    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        QPainterPath bubble;
        const QRectF box(0.5, 0.5, w - 1.0, boxHeight - 1.0);
        const qreal radius = std::min<qreal>(pad * 1.5, box.height() / 2);
        bubble.addRoundedRect(box, radius, radius);
        QPainterPath pointer;
        const qreal mid = w / 2.0;
        pointer.moveTo(mid - tail, box.bottom() - 1);
        pointer.lineTo(mid, h - 0.5);
        pointer.lineTo(mid + tail, box.bottom() - 1);
        pointer.closeSubpath();
        bubble = bubble.united(pointer);
        p.setPen(QPen(QColor(40, 40, 48, 230), 1.0));
        p.setBrush(QColor(250, 248, 240)); // opaque: laid over the frame by a plain copy
        p.drawPath(bubble);

        p.setFont(font);
        p.setPen(QColor(20, 20, 24));
        for (std::size_t i = 0; i < shown.lines.size(); ++i)
            p.drawText(QPointF(pad + 1, pad + int(i) * lineHeight + metrics.ascent()), shown.lines[i]);
        // The partner's caret: a bar of its own colour, so that it is not taken for a letter.
        const int top = pad + shown.caretLine * lineHeight;
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRect(pad + caretX, top, std::max(2, font.pixelSize() / 6), lineHeight), style.caret);
    }
    out.width = w;
    out.height = h;
    out.pixels.resize(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const Pixel*>(image.constScanLine(y));
        std::copy(row, row + w, out.pixels.begin() + std::ptrdiff_t(y) * w);
    }
    return out;
}

} // namespace lumvex
