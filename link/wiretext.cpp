#include "wiretext.h"

#include <algorithm>
#include <array>

namespace {

// Windows-1252 differs from Latin-1 only in 0x80 to 0x9F.
constexpr std::array<char16_t, 32> HighBlock = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
};

// Stand-ins for the characters whose codes mark a message's start, text end and end.
char outgoingByte(char16_t c)
{
    switch (c) {
    case 0x00FA: return 'u'; // text end mark
    case 0x00FE: return '?'; // start mark; no plain letter looks like thorn
    case 0x00FF: return 'y'; // end mark
    default: return ToWindows1252(c);
    }
}

} // namespace

char ToWindows1252(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    for (std::size_t i = 0; i < HighBlock.size(); ++i)
        if (HighBlock[i] == c)
            return char(0x80 + i);
    return '?';
}

char16_t FromWindows1252(unsigned char byte)
{
    if (byte >= 0x80 && byte < 0xA0)
        return HighBlock[byte - 0x80];
    return byte;
}

OutgoingText ToWire(const QString& boxText, qsizetype boxCaret)
{
    OutgoingText out;
    // Written through a pointer into room for the longest result (every character a line
    // break), then cut to length: appending byte by byte costs a capacity check each.
    out.bytes.resize(std::size_t(boxText.size()) * 2);
    char* const first = out.bytes.data();
    char* next = first;
    const char16_t* const text = reinterpret_cast<const char16_t*>(boxText.utf16());
    const qsizetype size = boxText.size();
    const qsizetype caret = std::clamp<qsizetype>(boxCaret, 0, size);
    bool caretSet = false;
    for (qsizetype i = 0; i < size; ++i) {
        if (!caretSet && i >= caret) {
            out.caret = std::int64_t(next - first);
            caretSet = true;
        }
        const char16_t c = text[i];
        if (c == u'\n') {
            *next++ = '\r';
            *next++ = '\n';
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1])) {
            *next++ = '?';
            ++i;
        } else {
            *next++ = outgoingByte(c);
        }
    }
    out.bytes.resize(std::size_t(next - first));
    if (!caretSet)
        out.caret = std::int64_t(out.bytes.size());
    return out;
}

QString FromWire(std::string_view bytes)
{
    // Never longer than the bytes: each byte gives at most one character.
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    QChar* const first = text.data();
    QChar* next = first;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == '\r') {
            *next++ = u'\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            *next++ = QChar(FromWindows1252(b));
        }
    }
    text.resize(qsizetype(next - first));
    return text;
}

qsizetype BoxCaretFromWire(std::string_view bytes, std::int64_t wireCaret)
{
    if (wireCaret <= 0)
        return 0;
    const std::size_t end = std::min<std::size_t>(bytes.size(), std::uint64_t(wireCaret));
    qsizetype box = 0;
    for (std::size_t i = 0; i < end; ++i) {
        ++box;
        // The LF of a CR LF pair belongs to the line break already counted for the CR.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            if (i + 1 == end)
                return box - 1; // between CR and LF: before the break
            ++i;
        }
    }
    return box;
}
