// The text as it travels: Windows-1252 bytes, one a character, line breaks as CR LF, and the
// caret counted in those characters. The text boxes hold one character per line break and
// UTF-16, so every conversion between box and wire goes through here.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

// One box character as one wire byte: its Windows-1252 code, or '?' when the code page has
// none for it. A character outside the Basic Multilingual Plane is handled by the caller as
// one '?' for its surrogate pair.
char ToWindows1252(char16_t c);
// One wire byte as a box character. The five codes that Windows-1252 leaves unassigned
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the control characters of the same number.
char16_t FromWindows1252(unsigned char byte);

// One box character as the wire byte it goes out as: ToWindows1252, except the three
// characters whose codes the message uses as marks, which travel as a stand-in (see ToWire).
char OutgoingByte(char16_t c);

struct OutgoingText {
    std::string bytes;        // the wire text, CR LF line breaks, marks replaced
    std::int64_t caret = 0;   // wire characters before the caret
};

// The box's text and caret (a position in its UTF-16 text) as they go out. Line breaks become
// CR LF. The three characters whose codes the message uses as marks travel as a stand-in of
// the same length, so that the message stays whole on the partner's side and the caret counts
// right: u for u-acute (250), y for y-diaeresis (255), ? for thorn (254). A caret inside a
// surrogate pair counts as after it.
OutgoingText ToWire(const QString& boxText, qsizetype boxCaret);

// Received wire text as the box shows it: CR LF, and a lone CR or LF, each become one line break.
QString FromWire(std::string_view bytes);

// Where a caret that counts `wireCaret` wire characters of `bytes` stands in FromWire(bytes):
// each CR LF before it counts once; a caret between the CR and the LF of a pair stands before
// the line break. Clamped to the text: below 0 gives 0, beyond the end gives the end.
qsizetype BoxCaretFromWire(std::string_view bytes, std::int64_t wireCaret);
