#include "wiretext.h"

#include <algorithm>
#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Windows-1252 differs from Latin-1 only in 0x80 to 0x9F.
constexpr std::array<char16_t, 32> HighBlock = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
};

// Lanes of four characters or eight bytes, for the plain runs that make up most text.
constexpr std::uint64_t CharLanes = 0x0001000100010001ull;
constexpr std::uint64_t ByteLanes = 0x0101010101010101ull;

// Whether a lane of `v` equals `c` (each lane of `v` below 0x80): true may also come for a lane
// above a matching one, never without one.
constexpr bool anyLaneIs(std::uint64_t v, std::uint64_t lanes, std::uint64_t c)
{
    const std::uint64_t x = v ^ (lanes * c);
    return ((x - lanes) & ~x & (lanes * (lanes == CharLanes ? 0x8000 : 0x80))) != 0;
}

// Copies the run of ASCII characters other than LF that starts at text[from] (before `to`) to
// `next` as bytes, sixteen or four at a time while it can; returns where the run ends.
qsizetype copyPlainChars(const char16_t* text, qsizetype from, qsizetype to, char*& next)
{
    qsizetype i = from;
    while (i < to) {
#ifdef __SSE2__
        if (i + 16 <= to) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 8));
            const __m128i beyondAscii =
                _mm_and_si128(_mm_or_si128(low, high), _mm_set1_epi16(static_cast<short>(0xFF80)));
            const __m128i lineFeed = _mm_set1_epi16(u'\n');
            const __m128i breaks = _mm_or_si128(_mm_cmpeq_epi16(low, lineFeed), _mm_cmpeq_epi16(high, lineFeed));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(beyondAscii, _mm_setzero_si128())) == 0xFFFF &&
                _mm_movemask_epi8(breaks) == 0) {
                // Every lane below 0x80: packing with saturation keeps each one as it is.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(next), _mm_packus_epi16(low, high));
                next += 16;
                i += 16;
                continue;
            }
        }
#endif
        if (i + 4 <= to) {
            std::uint64_t v;
            std::memcpy(&v, text + i, sizeof v);
            if ((v & 0xFF80FF80FF80FF80ull) == 0 && !anyLaneIs(v, CharLanes, u'\n')) {
                const char bytes[4] = {char(v), char(v >> 16), char(v >> 32), char(v >> 48)};
                std::memcpy(next, bytes, sizeof bytes);
                next += 4;
                i += 4;
                continue;
            }
        }
        if (text[i] >= 0x80 || text[i] == u'\n')
            return i;
        *next++ = char(text[i++]);
    }
    return to;
}

// Copies the run of ASCII bytes other than CR that starts at bytes[from] (before `to`) to
// `next` as characters, sixteen or eight at a time while it can; returns where the run ends.
std::size_t copyPlainBytes(const unsigned char* bytes, std::size_t from, std::size_t to, char16_t*& next)
{
    std::size_t i = from;
    while (i < to) {
#ifdef __SSE2__
        if (i + 16 <= to) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            const int beyondAscii = _mm_movemask_epi8(v);
            const int returns = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
            if ((beyondAscii | returns) == 0) {
                const __m128i zero = _mm_setzero_si128();
                _mm_storeu_si128(reinterpret_cast<__m128i*>(next), _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(next + 8), _mm_unpackhi_epi8(v, zero));
                next += 16;
                i += 16;
                continue;
            }
        }
#endif
        if (i + 8 <= to) {
            std::uint64_t v;
            std::memcpy(&v, bytes + i, sizeof v);
            if ((v & (ByteLanes * 0x80)) == 0 && !anyLaneIs(v, ByteLanes, '\r')) {
                char16_t chars[8];
                for (int k = 0; k < 8; ++k)
                    chars[k] = char16_t((v >> (8 * k)) & 0xFF);
                std::memcpy(next, chars, sizeof chars);
                next += 8;
                i += 8;
                continue;
            }
        }
        if (bytes[i] >= 0x80 || bytes[i] == '\r')
            return i;
        *next++ = char16_t(bytes[i++]);
    }
    return to;
}

} // namespace

// Stand-ins for the characters whose codes mark a message's start, text end and end.
char OutgoingByte(char16_t c)
{
    switch (c) {
    case 0x00FA: return 'u'; // text end mark
    case 0x00FE: return '?'; // start mark; no plain letter looks like thorn
    case 0x00FF: return 'y'; // end mark
    default: return ToWindows1252(c);
    }
}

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

namespace {

// The wire bytes of text[from, to) written at `next`; returns the end of what it wrote. Most
// text is ASCII without line breaks, which goes over byte for byte in a loop of its own.
char* toWire(const char16_t* text, qsizetype from, qsizetype to, char* next)
{
    qsizetype i = from;
    while (i < to) {
        i = copyPlainChars(text, i, to, next);
        if (i == to)
            break;
        const char16_t c = text[i];
        if (c == u'\n') {
            *next++ = '\r';
            *next++ = '\n';
        } else if (QChar::isHighSurrogate(c) && i + 1 < to && QChar::isLowSurrogate(text[i + 1])) {
            *next++ = '?';
            ++i;
        } else {
            *next++ = OutgoingByte(c);
        }
        ++i;
    }
    return next;
}

} // namespace

OutgoingText ToWire(const QString& boxText, qsizetype boxCaret)
{
    OutgoingText out;
    // Written through a pointer into room for the longest result (every character a line
    // break), then cut to length: appending byte by byte costs a capacity check each.
    out.bytes.resize(std::size_t(boxText.size()) * 2);
    char* const first = out.bytes.data();
    const char16_t* const text = reinterpret_cast<const char16_t*>(boxText.utf16());
    const qsizetype size = boxText.size();
    qsizetype caret = std::clamp<qsizetype>(boxCaret, 0, size);
    // A caret inside a surrogate pair counts as after it.
    if (caret > 0 && caret < size && QChar::isHighSurrogate(text[caret - 1]) && QChar::isLowSurrogate(text[caret]))
        ++caret;
    char* next = toWire(text, 0, caret, first);
    out.caret = std::int64_t(next - first);
    next = toWire(text, caret, size, next);
    out.bytes.resize(std::size_t(next - first));
    return out;
}

QString FromWire(std::string_view bytes)
{
    // Never longer than the bytes: each byte gives at most one character.
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    char16_t* const first = reinterpret_cast<char16_t*>(text.data());
    char16_t* next = first;
    const auto* const wire = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        i = copyPlainBytes(wire, i, size, next);
        if (i == size)
            break;
        const unsigned char b = wire[i];
        if (b == '\r') {
            *next++ = u'\n';
            if (i + 1 < size && wire[i + 1] == '\n')
                ++i;
        } else {
            *next++ = FromWindows1252(b);
        }
        ++i;
    }
    text.resize(qsizetype(next - first));
    return text;
}

qsizetype BoxCaretFromWire(std::string_view bytes, std::int64_t wireCaret)
{
    if (wireCaret <= 0)
        return 0;
    const std::size_t end = std::min<std::size_t>(bytes.size(), std::uint64_t(wireCaret));
    // Every byte before the caret is one character, except the LF of each CR LF pair, which
    // belongs to the line break already counted for the CR.
    qsizetype box = qsizetype(end);
    for (std::size_t at = bytes.find('\r'); at != std::string_view::npos && at < end; at = bytes.find('\r', at + 1)) {
        if (at + 1 < bytes.size() && bytes[at + 1] == '\n') {
            if (at + 1 == end)
                return box - 1; // between CR and LF: before the break
            --box;
        }
    }
    return box;
}
