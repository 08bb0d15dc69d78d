#pragma once

// Number rules shared by the partner link and the frame hook. Every function here is free of
// Qt and of the C locale: the decimal point is always a full stop, whatever setlocale() says.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// ---- whole numbers and single precision ----

// Rounds to nearest, ties to even (12.5 gives 12, 13.5 gives 14, -12.5 gives -12); empty for
// NaN and values outside the signed 32-bit range. Works the same whatever the floating-point
// rounding mode of the thread.
std::optional<std::int32_t> RoundToInt32(double value);

// Rounds to the nearest single-precision value; empty for NaN and values beyond its range,
// that is values that would round to an infinity. A value just above the largest single that
// still rounds to it (3.4028235E+38, the shortest text of that single) is in range.
std::optional<float> NarrowToSingle(double value);

// ---- number to text ----

// A single-precision value as the message fields carry it:
//  - a blank for zero (either sign) and positive values, a minus sign for negative ones;
//  - at most seven significant digits, rounded to nearest with ties to even;
//  - no zeros at the end of the fraction, no point after a whole value (" 90", " 120.5",
//    " 1234.568", "-32.25");
//  - a magnitude below one keeps its zero before the point (" 0.5", "-0.0625");
//  - plain digits while the rounded magnitude lies from 1E-04 up to below 1E+07, otherwise the
//    exponent form: one digit, the point and up to six more digits only where they are not
//    zeros, a capital E, the exponent's sign and at least two digits (" 1E+07",
//    " 1.234568E+07", "-1.5E-05", " 3.402823E+38").
// A value that is not finite still gives a field that any reader parses: NaN is written as
// " 0" (what a field without digits reads as), an infinity as the largest single magnitude
// at seven digits with its sign (" 3.402823E+38", "-3.402823E+38").
std::string FormatSingle(float value);

// A 32-bit whole number: a blank or a minus sign, then all its digits (" 90", "-45",
// "-2147483648").
std::string FormatWholeNumber(std::int32_t value);

// ---- text to number ----

// Reads the number at the start of `text`, the way every field of a message is read:
//  - blanks, tabs and line feeds (0x20, 0x09, 0x0A) are skipped wherever they stand, also
//    between digits, after the sign and inside the exponent (" 1 2.5" reads 12.5); a carriage
//    return is not skipped;
//  - then an optional "+" or "-", digits with at most one full stop among them and an
//    optional exponent part: "E" or "e", an optional sign and at least one digit; an "E" with
//    no digit after it is not part of the number ("1E+" reads 1);
//  - the first character that cannot continue the number ends it ("1.2.3" reads 1.2,
//    "5*" reads 5, "1,5" reads 1);
//  - with no digit before the exponent part the result is 0, also for "-", ".", "nan" and
//    "inf";
//  - the value is the decimal number correctly rounded to double precision; beyond the double
//    range it is an infinity with the number's sign ("1e309"), below the smallest subnormal it
//    is a zero with the number's sign ("1e-400"). Callers that need a finite value narrow the
//    result with RoundToInt32 or NarrowToSingle, which refuse infinities and NaN (the parse
//    itself never yields NaN).
// Any bytes are accepted; the time taken is linear in the characters read.
double ParseLeadingNumber(std::string_view text);
