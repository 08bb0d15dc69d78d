#pragma once

// The state message that partners exchange, one per datagram, as bytes: one byte a character,
// the way the wire carries Windows-1252 text. Free of Qt so that the fuzzer and the benchmarks
// drive it alone.
//
//   FE  text  FA  caret field (5 digits)  *  x  *  y  *  z  *  angle  *  FF
//
// The numbers are written by FormatSingle and FormatWholeNumber and read by
// ParseLeadingNumber (wirenumbers.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// ---- marks ----

inline constexpr char StateMessageStartMark = '\xFE';    // þ in Windows-1252
inline constexpr char StateMessageTextEndMark = '\xFA';  // ú
inline constexpr char StateMessageEndMark = '\xFF';      // ÿ
inline constexpr char StateMessageSeparator = '*';

// What a message carries in place of the text when it only refreshes the pose (timer ticks).
// A reader cannot tell it from a user's text that is exactly these five characters.
inline constexpr std::string_view StateMessageNoText = "*N/A*";

// ---- the message ----

struct StateMessage {
    std::string text;                 // the text part, as it stood between the marks
    double caret = 0;
    std::array<double, 4> numbers{};  // coordinate 1, 2, 3 and the angle, in message order
    std::size_t usedUp = 0;           // characters at the front of the buffer that the message used up
    // False when the characters up to usedUp can never be read as a message (see
    // CutStateMessage); text, caret and numbers are then empty and zero, and the caller drops
    // the characters and cuts again.
    bool readable = true;
};

// ---- building ----

// The caret field: the caret's decimal digits behind "00000", of which the last five are
// taken (5 gives "00005", 123456 gives "23456"). A caret below zero cannot stand before any
// character; it is written as "00000" so that the field never holds a sign.
std::string FormatCaretField(std::int32_t caret);

// Joins the start mark, the text exactly as given (no escaping: a mark character inside it is
// sent as it stands), the text end mark, the caret field, "*", the three coordinates and the
// angle each followed by "*", and the end mark. For example: text "Hello", caret 5,
// coordinates 120.5, -32.25 and 0, angle 90 give the 35 bytes
//   FE "Hello" FA "00005* 120.5*-32.25* 0* 90*" FF
std::string BuildStateMessage(std::string_view text, std::int32_t caret,
                              float coordinate1, float coordinate2, float coordinate3,
                              std::int32_t angle);

// ---- cutting ----

// Cuts the first message off the front of the buffered received text B, without changing B
// and without keeping any state. Positions below are in B.
//
// The result is empty ("incomplete": wait for more, use up nothing) when B is empty, or when
// B holds a start mark but no end mark after the first one.
//
// Otherwise S is the first start mark and E the first end mark after it, and:
//  - the text is what stands between S and the text end mark T, the caret is read from the
//    five characters after T, the sixth is passed over and the four numbers follow, each
//    ending at the next "*" (the searches for T and for the separators run on past E to the
//    end of B, so a text holding an end mark still reads through its real text end mark);
//  - usedUp is E + 1 (0-based): everything through the end mark, junk in front of S included.
//    It is never zero, so a caller that removes usedUp characters and cuts again always ends.
//
// Text that can never be read is still used up, so that it cannot hold up the messages behind
// it; such a result has readable == false:
//  - B holds no start mark at all: every character of B is used up. Such text arises from
//    foreign datagrams and from the rest of a message whose text held an end mark; a start
//    mark is what every message begins with, so nothing in front of one can ever belong to a
//    message.
//  - B holds no text end mark after S: the message is used up through E. Once E has come, a
//    message sent whole in one datagram has come with all its parts; one missing now is not
//    coming.
//  - One of the four numbers has no "*" after it anywhere in B: used up through E, for the
//    same reason.
// A text end mark that stands before S belongs to junk in front of the message, not to it (it
// would give the text a negative length): T is always the first text end mark after S, so a
// well-formed message behind such junk is read as if the junk were not there.
//
// Cost: a cut reads B from the front through E, and past E only as far as T and the separators
// take it; for a well-formed message that is the message itself, so cutting a buffer of N
// messages in turn is linear when the caller moves a view forward (or erases once at the end)
// instead of erasing from the front of a string after every cut. A cut that misses T or a
// separator has read on to the end of B, so junk can cost up to the length of B per cut: a
// receiver bounds its buffer.
std::optional<StateMessage> CutStateMessage(std::string_view buffered);
