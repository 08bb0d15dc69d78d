/*
 * Checks the conversions between numbers and the text that carries them, and the narrowing of a
 * double to a 32-bit integer or a single. Fixed tables pin exact results and edge cases, while a
 * run over random bit patterns checks the rules that hold for singles in general. What the
 * formatters write is also read back through ParseLeadingNumber, with SevenDigitsOf as the
 * independent reference for singles. The tests share no fields; the process-wide C locale is the
 * one state that a test here changes, and it is set back to "C" before that test compares its
 * results.
 */
#include "wirenumbers.h"
#include "sevendigits.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <locale>
#include <random>
#include <sstream>

namespace {

constexpr double Infinity = std::numeric_limits<double>::infinity();
constexpr float LargestSingle = std::numeric_limits<float>::max();

// Equal as doubles and with the same sign, so that -0 and 0 differ.
bool SameDouble(double actual, double expected)
{
    // A NaN equals nothing, itself included, so a NaN result fails the check whatever was
    // expected.
    return actual == expected && std::signbit(actual) == std::signbit(expected);
}

// Seventeen significant digits tell any two different doubles apart, so a failure message never
// shows the same digits for two unequal values.
QByteArray Shown(double value)
{
    return QByteArray::number(value, 'g', 17);
}


}  // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once for each
// row of that table.
class TestNumbers : public QObject {
    Q_OBJECT

private slots:
    void formatSingle_data();
    void formatSingle();
    void formatSingleKeepsItsGrammar();
    void formatWholeNumber_data();
    void formatWholeNumber();
    void parseLeadingNumber_data();
    void parseLeadingNumber();
    void parseReadsLongFields();
    void roundToInt32_data();
    void roundToInt32();
    void narrowToSingle_data();
    void narrowToSingle();
    void ignoresTheCLocale();
};

// The first character of each expected text is a sign place, a blank or a minus. The digits are
// rounded to seven places and trailing zeros dropped, so 0.1f, which is really about
// 0.10000000149, comes out as 0.1.
void TestNumbers::formatSingle_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("whole") << 90.0f << QByteArray(" 90");
    QTest::newRow("whole with zeros") << 100.0f << QByteArray(" 100");
    QTest::newRow("fraction") << 120.5f << QByteArray(" 120.5");
    QTest::newRow("eight digits round to seven") << 1234.5678f << QByteArray(" 1234.568");
    QTest::newRow("negative") << -32.25f << QByteArray("-32.25");
    QTest::newRow("zero") << 0.0f << QByteArray(" 0");
    // The sign of a negative zero is dropped here, though ParseLeadingNumber keeps it when it
    // reads "-0".
    QTest::newRow("negative zero is zero") << -0.0f << QByteArray(" 0");
    QTest::newRow("below one") << 0.5f << QByteArray(" 0.5");
    QTest::newRow("negative below one") << -0.0625f << QByteArray("-0.0625");
    QTest::newRow("binary fraction cut at seven digits") << 0.1f << QByteArray(" 0.1");
    QTest::newRow("third") << 1.0f / 3.0f << QByteArray(" 0.3333333");
    // A single holds 1234567.5 and 1234566.5 exactly, so these two are true ties. Rounding halves
    // up would turn the second into 1234567.
    QTest::newRow("tie goes to even, up") << 1234567.5f << QByteArray(" 1234568");
    QTest::newRow("tie goes to even, down") << 1234566.5f << QByteArray(" 1234566");
    QTest::newRow("largest plain") << 9999999.0f << QByteArray(" 9999999");
    QTest::newRow("ten million in exponent form") << 1e7f << QByteArray(" 1E+07");
    QTest::newRow("exponent form") << 12345678.0f << QByteArray(" 1.234568E+07");
    QTest::newRow("negative exponent form") << -16777216.0f << QByteArray("-1.677722E+07");
    // The single nearest to 0.0001 is about 9.9999997E-05, below the limit for the plain form. It
    // rounds to 1.000000E-04 at seven digits, so the form has to be chosen after rounding.
    QTest::newRow("rounds up into the plain form") << 0.0001f << QByteArray(" 0.0001");
    // The nearest single lies just under the halfway point between ...4567 and ...4568, so the
    // last digit stays 7.
    QTest::newRow("small plain") << 0.00012345675f << QByteArray(" 0.0001234567");
    QTest::newRow("small in exponent form") << -0.000015f << QByteArray("-1.5E-05");
    QTest::newRow("largest single") << LargestSingle << QByteArray(" 3.402823E+38");
    QTest::newRow("smallest subnormal") << -std::numeric_limits<float>::denorm_min()
                                        << QByteArray("-1.401298E-45");
    // Values that are not finite still give a field of ordinary digits: NaN becomes zero, and an
    // infinity becomes the largest single with its sign. Cut to seven digits, that is slightly
    // below the true largest single, so it stays in range when read back.
    QTest::newRow("NaN reads as no digits") << std::numeric_limits<float>::quiet_NaN() << QByteArray(" 0");
    QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << QByteArray(" 3.402823E+38");
    QTest::newRow("minus infinity") << -std::numeric_limits<float>::infinity() << QByteArray("-3.402823E+38");
}

void TestNumbers::formatSingle()
{
    QFETCH(float, value);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(FormatSingle(value)), text);
}

// Over many values of every magnitude: the field has the documented shape, at most seven
// significant digits, the plain form exactly between 1E-04 and 1E+07, and reads back as the
// value rounded to seven digits.
void TestNumbers::formatSingleKeepsItsGrammar()
{
    // The fraction must end in a nonzero digit, which rules out trailing zeros and a bare point. A
    // leading zero is allowed only as the single digit before the point.
    const QRegularExpression plain(QStringLiteral("^[ -](0|[1-9][0-9]*)(\\.[0-9]*[1-9])?$"));
    const QRegularExpression exponent(QStringLiteral("^[ -][1-9](\\.[0-9]*[1-9])?E[+-][0-9]{2,}$"));
    // The seed is fixed and the standard defines this generator's sequence, so a failing value
    // turns up again on the next run.
    std::mt19937 random(20240611);
    for (int round = 0; round < 200000; ++round) {
        // Random bits, unlike random numbers from a range, spread evenly over the exponents, so
        // tiny and subnormal values come up as often as their bit patterns do. Patterns for NaN
        // and infinity are skipped, as the table covers them.
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        if (!std::isfinite(value))
            continue;
        const std::string field = FormatSingle(value);
        const QString text = QString::fromStdString(field);
        const QByteArray context = "value " + Shown(value) + " written as '" + text.toLatin1() + "'";

        const double expected = SevenDigitsOf(value);
        // The form is judged by the rounded value, not the original, for the reason the 0.0001f
        // row shows.
        const bool plainExpected = expected == 0 || (std::fabs(expected) >= 1e-4 && std::fabs(expected) < 1e7);
        QVERIFY2((plainExpected ? plain : exponent).match(text).hasMatch(), context.constData());
        // Negative zero is not less than zero, so this also demands a blank before it.
        QVERIFY2((field[0] == '-') == (value < 0), context.constData());

        // A plain field has no E, and the section is then the whole text.
        const QString mantissa = text.section(u'E', 0, 0);
        qsizetype significant = 0;
        bool leading = true;
        for (const QChar c : mantissa) {
            // Zeros before the first nonzero digit only place the point: 0.0001234567 counts as
            // seven digits, not eleven. Zeros after it do count.
            if (!c.isDigit() || (leading && c == u'0'))
                continue;
            leading = false;
            ++significant;
        }
        QVERIFY2(significant <= 7, context.constData());
        // For -0 the reference keeps the minus but the field is " 0", so positive zero is expected
        // instead.
        QVERIFY2(SameDouble(ParseLeadingNumber(field), value == 0 ? 0.0 : expected), context.constData());
    }
}

void TestNumbers::formatWholeNumber_data()
{
    QTest::addColumn<qint32>("value");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("positive") << 90 << QByteArray(" 90");
    QTest::newRow("negative") << -45 << QByteArray("-45");
    QTest::newRow("zero") << 0 << QByteArray(" 0");
    QTest::newRow("all digits") << 123456789 << QByteArray(" 123456789");
    QTest::newRow("largest") << std::numeric_limits<qint32>::max() << QByteArray(" 2147483647");
    // The smallest value has no positive counterpart in 32 bits, so a formatter that negates first
    // and then writes the digits would overflow here.
    QTest::newRow("smallest") << std::numeric_limits<qint32>::min() << QByteArray("-2147483648");
}

void TestNumbers::formatWholeNumber()
{
    QFETCH(qint32, value);
    QFETCH(QByteArray, text);
    const std::string written = FormatWholeNumber(value);
    QCOMPARE(QByteArray::fromStdString(written), text);
    // A double holds every 32-bit integer exactly, so the round trip must match without any
    // tolerance.
    QVERIFY(SameDouble(ParseLeadingNumber(written), double(value)));
}

// Blanks, tabs and line feeds are skipped wherever they stand, even between digits. The first
// other character that cannot go on the number ends it, and what was read up to there counts; with
// no digits the result is 0.
void TestNumbers::parseLeadingNumber_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("value");

    QTest::newRow("empty") << QByteArray() << 0.0;
    QTest::newRow("blank and whole") << QByteArray(" 90") << 90.0;
    QTest::newRow("blank and fraction") << QByteArray(" 120.5") << 120.5;
    QTest::newRow("negative") << QByteArray("-32.25") << -32.25;
    QTest::newRow("plus sign") << QByteArray("+7") << 7.0;
    QTest::newRow("caret field") << QByteArray("00005") << 5.0;
    QTest::newRow("blanks between digits") << QByteArray(" 1 2 3") << 123.0;
    QTest::newRow("tab and line feed anywhere") << QByteArray("\t-\n1\t.\n5") << -1.5;
    // A carriage return is not skipped like the line feed: it ends the number, and before the
    // first digit it leaves 0.
    QTest::newRow("carriage return ends it") << QByteArray("1\r2") << 1.0;
    QTest::newRow("carriage return before digits") << QByteArray("\r5") << 0.0;
    QTest::newRow("second point ends it") << QByteArray("1.2.3") << 1.2;
    QTest::newRow("comma ends it") << QByteArray("1,5") << 1.0;
    QTest::newRow("separator ends it") << QByteArray(" 5* 6") << 5.0;
    // The literal is split because the hex escape would otherwise take in the 3 as a further
    // digit.
    QTest::newRow("mark ends it") << QByteArray("12\xFF" "3") << 12.0;
    QTest::newRow("point first") << QByteArray(".5") << 0.5;
    QTest::newRow("point last") << QByteArray("5.") << 5.0;
    // A sign with no digits after it gives plain 0, not -0, and SameDouble would catch the
    // difference. The "-inf" row below asks the same.
    QTest::newRow("sign alone") << QByteArray("-") << 0.0;
    QTest::newRow("point alone") << QByteArray(" . ") << 0.0;
    QTest::newRow("two signs") << QByteArray("--5") << 0.0;
    QTest::newRow("letters") << QByteArray("abc") << 0.0;
    QTest::newRow("nan is no number") << QByteArray("nan") << 0.0;
    QTest::newRow("inf is no number") << QByteArray("-inf") << 0.0;
    QTest::newRow("hex is no number") << QByteArray("0x10") << 0.0;
    QTest::newRow("negative zero") << QByteArray("-0") << -0.0;
    QTest::newRow("exponent") << QByteArray("1E3") << 1000.0;
    QTest::newRow("small e") << QByteArray("1e3") << 1000.0;
    QTest::newRow("signed exponent") << QByteArray(" 1.234568E+07") << 12345680.0;
    QTest::newRow("negative exponent") << QByteArray("-1.5E-05") << -1.5e-5;
    QTest::newRow("blanks in the exponent") << QByteArray("2 E - 1") << 0.2;
    QTest::newRow("point then exponent") << QByteArray("5.E2") << 500.0;
    // An E counts only if digits follow it, after an optional sign. Otherwise the number ends
    // before the E and the mantissa stands.
    QTest::newRow("E without digits") << QByteArray("1E") << 1.0;
    QTest::newRow("E and sign without digits") << QByteArray("1E+*") << 1.0;
    QTest::newRow("blank, then E without digits") << QByteArray("2 E x") << 2.0;
    QTest::newRow("E without mantissa") << QByteArray("E5") << 0.0;
    // Too large a number reads as infinity, which RoundToInt32 and NarrowToSingle both turn down,
    // rather than as 0 or the largest double. Too small a one reads as zero and keeps its sign.
    QTest::newRow("overflow") << QByteArray("1e309") << Infinity;
    QTest::newRow("negative overflow") << QByteArray("-1e309") << -Infinity;
    QTest::newRow("overflow by digits") << QByteArray(400, '9') << Infinity;
    // This exponent does not fit even a 64-bit integer, so gathering its digits must not wrap
    // round to a small or negative value.
    QTest::newRow("huge exponent") << QByteArray("1e99999999999999999999999") << Infinity;
    QTest::newRow("underflow") << QByteArray("1e-400") << 0.0;
    QTest::newRow("negative underflow") << QByteArray("-1e-400") << -0.0;
    QTest::newRow("underflow by zeros") << "0." + QByteArray(400, '0') + "1" << 0.0;
    QTest::newRow("subnormal") << QByteArray("4.9406564584124654e-324") << std::numeric_limits<double>::denorm_min();
    // Digits and exponent have to be weighed together: 1 followed by 400 zeros is 1e400, and e-400
    // brings it back to exactly 1. Judged alone, the one would overflow and the other underflow.
    QTest::newRow("zeros lift a tiny exponent") << "1" + QByteArray(400, '0') + "e-400" << 1.0;
    QTest::newRow("zero with huge exponent") << QByteArray("0e99999") << 0.0;
    QTest::newRow("correctly rounded") << QByteArray("0.1") << 0.1;
    QTest::newRow("largest double") << QByteArray("1.7976931348623157e308") << std::numeric_limits<double>::max();
}

void TestNumbers::parseLeadingNumber()
{
    QFETCH(QByteArray, text);
    QFETCH(double, value);
    const double parsed = ParseLeadingNumber(std::string_view(text.constData(), std::size_t(text.size())));
    // QCOMPARE allows a small tolerance between doubles and takes -0 for 0, so the exact
    // comparison is made by SameDouble.
    QVERIFY2(SameDouble(parsed, value), "read " + Shown(parsed) + ", expected " + Shown(value));
}

// A field runs to the next separator, so a peer can hand the parse a megabyte in one field.
void TestNumbers::parseReadsLongFields()
{
    // The field is 1 followed by 1048576 zeros, and the exponent takes the same number of places
    // away, so the value is 1 only if no digit is dropped or miscounted.
    std::string field = " 1";
    field.append(std::size_t(1) << 20, '0');
    field += "e-1048576";
    QCOMPARE(ParseLeadingNumber(field), 1.0);

    std::string blanks(std::size_t(1) << 20, ' ');
    blanks += "-2.5";
    QCOMPARE(ParseLeadingNumber(blanks), -2.5);
}

// Halves go to the even neighbour, and the range is checked on the rounded value. Rows that do not
// fit carry a 0 that is never compared.
void TestNumbers::roundToInt32_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<qint32>("rounded");

    constexpr qint32 largest = std::numeric_limits<qint32>::max();
    constexpr qint32 smallest = std::numeric_limits<qint32>::min();
    QTest::newRow("tie to even, down") << 12.5 << true << 12;
    QTest::newRow("tie to even, up") << 13.5 << true << 14;
    QTest::newRow("negative tie, up") << -12.5 << true << -12;
    QTest::newRow("negative tie, down") << -13.5 << true << -14;
    QTest::newRow("half") << 0.5 << true << 0;
    QTest::newRow("minus half") << -0.5 << true << 0;
    QTest::newRow("just past a tie") << 2.5000000001 << true << 3;
    QTest::newRow("just below a tie") << -2.4999999999 << true << -2;
    QTest::newRow("sent angle of 135.5 - 90") << 135.5 - 90.0 << true << 46;
    // 44.5 goes down to 44, while 45.5 in the row above goes up to 46. Rounding halves up would
    // give 45 here.
    QTest::newRow("sent angle of 134.5 - 90") << 134.5 - 90.0 << true << 44;
    QTest::newRow("largest") << 2147483647.4 << true << largest;
    // The tie goes to the even 2147483648, one more than fits. At the other end the even neighbour
    // of -2147483648.5 is the smallest value itself, so that one is accepted.
    QTest::newRow("tie above the largest") << 2147483647.5 << false << 0;
    QTest::newRow("smallest") << -2147483648.0 << true << smallest;
    QTest::newRow("tie below the smallest goes to it") << -2147483648.5 << true << smallest;
    QTest::newRow("below the smallest") << -2147483648.6 << false << 0;
    QTest::newRow("huge") << 1e300 << false << 0;
    QTest::newRow("infinity") << Infinity << false << 0;
    QTest::newRow("minus infinity") << -Infinity << false << 0;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << false << 0;
}

void TestNumbers::roundToInt32()
{
    QFETCH(double, value);
    QFETCH(bool, fits);
    QFETCH(qint32, rounded);
    const std::optional<std::int32_t> result = RoundToInt32(value);
    // A failed comparison returns from the test, so the result is dereferenced below only when it
    // holds a value.
    QCOMPARE(result.has_value(), fits);
    if (fits)
        QCOMPARE(*result, rounded);
}

void TestNumbers::narrowToSingle_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<float>("narrowed");

    QTest::newRow("rounds to nearest") << 0.1 << true << 0.1f;
    QTest::newRow("negative") << -32.25 << true << -32.25f;
    QTest::newRow("largest single") << double(LargestSingle) << true << LargestSingle;
    // This is slightly above the largest single but nearer to it than to the next step, so
    // comparing with the largest single before rounding would wrongly refuse it.
    QTest::newRow("shortest text of the largest single") << 3.4028235e38 << true << LargestSingle;
    QTest::newRow("negative, rounds to the largest") << -3.4028235e38 << true << -LargestSingle;
    // The largest single is 2^128 - 2^104, so adding 2^103 lands halfway to 2^128. The tie would
    // round to infinity, and the value is refused.
    QTest::newRow("tie with infinity") << double(LargestSingle) + 0x1p103 << false << 0.0f;
    QTest::newRow("twice the largest") << 2.0 * double(LargestSingle) << false << 0.0f;
    // Only overflow and NaN are refused; a value too small for a single is accepted as zero.
    QTest::newRow("tiny becomes zero") << 1e-50 << true << 0.0f;
    QTest::newRow("infinity") << Infinity << false << 0.0f;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << false << 0.0f;
}

void TestNumbers::narrowToSingle()
{
    QFETCH(double, value);
    QFETCH(bool, fits);
    QFETCH(float, narrowed);
    const std::optional<float> result = NarrowToSingle(value);
    QCOMPARE(result.has_value(), fits);
    if (fits)
        QVERIFY2(*result == narrowed, QByteArray("narrowed to " + Shown(*result)).constData());
}

// A user whose regional settings write a decimal comma must still send and read full stops.
void TestNumbers::ignoresTheCLocale()
{
    QTemporaryDir locales;
    QVERIFY(locales.isValid());
    const QByteArray folder = QFile::encodeName(locales.path());
    const QByteArray make = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(make.constData());  // warnings give status 1
    // The C library looks in this folder for locales, so it must be set before setlocale is
    // called.
    qputenv("LOCPATH", folder);
    const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
    // Whether the locale was made is judged by its effect, since the exit status does not tell
    // warnings from failure.
    if (!german || std::localeconv()->decimal_point != QByteArray(",")) {
        std::setlocale(LC_ALL, "C");
        qunsetenv("LOCPATH");
        QSKIP("localedef could not make a locale with a decimal comma");
    }

    // All results are gathered before the first comparison, because a failing one returns at once
    // and would leave the comma locale set for whatever runs next.
    const std::string written = FormatSingle(-1234.5f);
    const std::string small = FormatSingle(1.5e-5f);
    const double read = ParseLeadingNumber(" 120.5");
    // Under this locale a parser that follows the C locale would read 120.5; the comma has to end
    // the number at 120.
    const double comma = ParseLeadingNumber(" 120,5");
    std::setlocale(LC_ALL, "C");
    qunsetenv("LOCPATH");

    QCOMPARE(QByteArray::fromStdString(written), QByteArray("-1234.5"));
    QCOMPARE(QByteArray::fromStdString(small), QByteArray(" 1.5E-05"));
    QCOMPARE(read, 120.5);
    QCOMPARE(comma, 120.0);
}

// No application object is created. On Unix, QCoreApplication would adopt the user's locale,
// whereas here the process stays in the "C" locale it starts with until a test changes it.
QTEST_APPLESS_MAIN(TestNumbers)
#include "tst_numbers.moc"
