/*
 * Checks the state message codec in both directions: building the bytes of a message from a text,
 * a caret, three coordinates and an angle, and cutting a message back out of a receive buffer.
 * Tables give the exact bytes or values expected, written with readable marks that Wire turns into
 * the real ones. Cutting is tested at two levels: CutStateMessage is called on one fixed buffer,
 * or datagrams go through Receive, whose buffer carries unread bytes from one call to the next. A
 * seeded random test at the end joins building and cutting and compares what comes back with what
 * was sent.
 */
#include "receiver.h"
#include "statemessage.h"
#include "wirenumbers.h"
#include "sevendigits.h"

#include <QTest>

#include <bit>
#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <random>
#include <sstream>

namespace {

// How cut() maps the result of CutStateMessage: Incomplete is an empty optional, Read a message
// with readable set, Unreadable a message with readable unset that still reports how many bytes to
// discard.
enum class Outcome { Incomplete, Read, Unreadable };

// Tables write the marks as {S} (start, FE), {T} (text end, FA) and {E} (end, FF).
QByteArray Wire(QByteArray written)
{
    // The parameter is taken by value, so the replacements change a private copy and the caller's
    // array stays as it is.
    return written.replace("{S}", "\xFE").replace("{T}", "\xFA").replace("{E}", "\xFF");
}

// The view does not own its bytes. A temporary array may be passed straight into a call, as it
// lives until the full expression ends, but a view of one must not be stored.
std::string_view View(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

// The size is passed along because a text may hold zero bytes, as those of roundTrip do; a plain
// char pointer would end at the first of them.
QByteArray Bytes(std::string_view bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Plain equality takes -0.0 for 0.0, so the sign bit is compared too: a field "-" that came back
// as -0.0 would fail against 0.0. A NaN equals nothing and fails against any expected value.
bool SameDouble(double actual, double expected)
{
    return actual == expected && std::signbit(actual) == std::signbit(expected);
}

// Seventeen significant digits tell any two different doubles apart, so a failure message does not
// print the same digits for a value that is off in its last bit.
QByteArray Shown(double value)
{
    return QByteArray::number(value, 'g', 17);
}

// The numbers of the example message ("Hello", caret 5), and the caret field, separators and numbers that carry
// them, for the tables' messages.
const QList<double> ExampleNumbers{120.5, -32.25, 0.0, 90.0};
// These are 28 bytes. A message's size is therefore 28 plus its text plus two marks, which gives
// 35 for "Hello" and for the placeholder, the usedUp figures in cut_data.
const QByteArray ExampleTail = "00005* 120.5*-32.25* 0* 90*\xFF";

// Fixes the coordinates and the angle to those of ExampleNumbers, so that callers vary just the
// text and the caret.
std::string Build(std::string_view text, std::int32_t caret = 5)
{
    return BuildStateMessage(text, caret, 120.5f, -32.25f, 0.0f, 90);
}

// Cuts with the link's own receive loop, keeping the messages that can be read.
void Receive(std::string& buffer, std::string_view datagram, std::vector<StateMessage>& read)
{
    // The callback drops unreadable messages without a trace, so a test sees them only through the
    // missing entry in read and through what is left in buffer.
    ReceiveDatagram(buffer, datagram, [&](StateMessage&& message) {
        if (message.readable)
            read.push_back(std::move(message));
    });
}


}  // namespace

// This has to stand at global scope, outside the unnamed namespace, because it specialises a
// template of Qt's. It lets a table column hold an Outcome.
Q_DECLARE_METATYPE(Outcome)

class TestStateMessage : public QObject {
    Q_OBJECT

private slots:
    void exampleMessage();
    // QTest does not run a slot ending in _data as a test. It calls it before the slot of the same
    // name without the ending, then runs that slot once for each row.
    void formatCaretField_data();
    void formatCaretField();
    void build_data();
    void build();
    void cut_data();
    void cut();
    void splitMessageReadsAsWhole_data();
    void splitMessageReadsAsWhole();
    void receiverLoop_data();
    void receiverLoop();
    void roundTrip();
};

void TestStateMessage::exampleMessage()
{
    // A number that is not negative has a blank where a negative one has its minus sign: 20 31...
    // is " 120.5", 2D 33... is "-32.25". The blanks between the groups here are skipped by
    // fromHex.
    const QByteArray expected = QByteArray::fromHex(
        "FE 48656C6C6F FA 3030303035 2A 203132302E35 2A 2D33322E3235 2A 2030 2A 203930 2A FF");
    const std::string message = BuildStateMessage("Hello", 5, 120.5f, -32.25f, 0.0f, 90);
    QCOMPARE(Bytes(message).toHex(' '), expected.toHex(' '));
    QCOMPARE(message.size(), std::size_t(35));

    // The first 13 bytes of expected are the start mark, five letters, the text end mark, five
    // caret digits and a separator. mid(13) thus begins at " 120.5", and the lines above it swap
    // "Hello" for "*N/A*", the bytes that StateMessageNoText must give.
    const QByteArray timer = QByteArray::fromHex("FE 2A4E2F412A FA 3030303035 2A") + expected.mid(13);
    QCOMPARE(Bytes(BuildStateMessage(StateMessageNoText, 5, 120.5f, -32.25f, 0.0f, 90)).toHex(' '),
             timer.toHex(' '));

    // The cut reads the hand-written bytes and not the built message, so a mistake made alike in
    // building and cutting cannot cancel itself out.
    const std::optional<StateMessage> cut = CutStateMessage(View(expected));
    QVERIFY(cut);
    QVERIFY(cut->readable);
    QCOMPARE(cut->text, std::string("Hello"));
    QCOMPARE(cut->caret, 5.0);
    QCOMPARE(QList<double>(cut->numbers.begin(), cut->numbers.end()), ExampleNumbers);
    QCOMPARE(cut->usedUp, std::size_t(35));
}

void TestStateMessage::formatCaretField_data()
{
    QTest::addColumn<qint32>("caret");
    QTest::addColumn<QByteArray>("field");

    QTest::newRow("zero") << 0 << QByteArray("00000");
    QTest::newRow("one digit") << 5 << QByteArray("00005");
    QTest::newRow("five digits") << 99999 << QByteArray("99999");
    // The field has a fixed width of five, so higher digits are lost: 123456 keeps 23456, and
    // 100000 cannot be told from 0.
    QTest::newRow("last five of six") << 123456 << QByteArray("23456");
    QTest::newRow("last five are zeros") << 100000 << QByteArray("00000");
    QTest::newRow("largest") << std::numeric_limits<qint32>::max() << QByteArray("83647");
    QTest::newRow("negative has no sign") << -1 << QByteArray("00000");
    // The smallest value has no positive counterpart in 32 bits, so code that simply negated it
    // would overflow. Like -1 it has to give zeros.
    QTest::newRow("smallest has no sign") << std::numeric_limits<qint32>::min() << QByteArray("00000");
}

void TestStateMessage::formatCaretField()
{
    QFETCH(qint32, caret);
    QFETCH(QByteArray, field);
    QCOMPARE(Bytes(FormatCaretField(caret)), field);
}

void TestStateMessage::build_data()
{
    // QTest checks the type of each value against its column while the table is filled, so the
    // float columns need literals with an f; a plain 1.0 would stop the run.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint32>("caret");
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<float>("z");
    QTest::addColumn<qint32>("angle");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("placeholder") << QByteArray("*N/A*") << 5 << 120.5f << -32.25f << 0.0f << 90
                                 << Wire("{S}*N/A*{T}00005* 120.5*-32.25* 0* 90*{E}");
    QTest::newRow("empty text") << QByteArray() << 0 << 1.0f << 2.0f << 3.0f << 0
                                << Wire("{S}{T}00000* 1* 2* 3* 0*{E}");
    QTest::newRow("line breaks as they stand") << QByteArray("a\r\nb") << 3 << 1.0f << 2.0f << 3.0f << 4
                                               << Wire("{S}a\r\nb{T}00003* 1* 2* 3* 4*{E}");
    // Marks inside the text are not escaped or removed. What a reader makes of such a message is
    // settled by the rows on marks in cut_data.
    QTest::newRow("marks in the text as they stand") << Wire("{S}{T}{E}*") << 4 << 1.0f << 2.0f << 3.0f << 4
                                                     << Wire("{S}{S}{T}{E}*{T}00004* 1* 2* 3* 4*{E}");
    QTest::newRow("long caret") << QByteArray("x") << 123456 << 1.0f << 2.0f << 3.0f << 4
                                << Wire("{S}x{T}23456* 1* 2* 3* 4*{E}");
    QTest::newRow("negative caret") << QByteArray("x") << -7 << 1.0f << 2.0f << 3.0f << 4
                                    << Wire("{S}x{T}00000* 1* 2* 3* 4*{E}");
    // Exponents have a sign and at least two digits, and seven significant digits are the limit:
    // 1e7 needs an eighth digit and turns into 1E+07.
    QTest::newRow("small, large and negative") << QByteArray("p") << 1 << -0.5f << 1e7f << 1.5e-5f << -45
                                               << Wire("{S}p{T}00001*-0.5* 1E+07* 1.5E-05*-45*{E}");
    // The largest float, about 3.4028235E+38, is cut to seven digits as 3.402823E+38. Negative
    // zero loses its sign and is written " 0".
    QTest::newRow("extremes") << QByteArray("q") << 99999 << std::numeric_limits<float>::max()
                              << -std::numeric_limits<float>::denorm_min() << -0.0f
                              << std::numeric_limits<qint32>::min()
                              << Wire("{S}q{T}99999* 3.402823E+38*-1.401298E-45* 0*-2147483648*{E}");
    // Values that are not finite still produce readable fields: NaN becomes 0, and the infinities
    // become the largest float with their sign.
    QTest::newRow("not finite") << QByteArray("r") << 2 << std::numeric_limits<float>::quiet_NaN()
                                << std::numeric_limits<float>::infinity()
                                << -std::numeric_limits<float>::infinity() << 2147483647
                                << Wire("{S}r{T}00002* 0* 3.402823E+38*-3.402823E+38* 2147483647*{E}");
}

void TestStateMessage::build()
{
    QFETCH(QByteArray, text);
    QFETCH(qint32, caret);
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(float, z);
    QFETCH(qint32, angle);
    QFETCH(QByteArray, message);
    QCOMPARE(Bytes(BuildStateMessage(View(text), caret, x, y, z, angle)), message);
}

void TestStateMessage::cut_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("usedUp");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("caret");
    QTest::addColumn<QList<double>>("numbers");

    // Expected numbers for the rows that yield none. In Unreadable rows they are really compared,
    // so a message that cannot be read must come back with empty text, caret 0 and four zeros.
    const QList<double> zeros{0.0, 0.0, 0.0, 0.0};
    const double infinity = std::numeric_limits<double>::infinity();
    const QByteArray hello = Wire("{S}Hello{T}") + ExampleTail;

    // Messages as every copy builds them.
    QTest::newRow("hello, caret 5") << hello << Outcome::Read << 35 << QByteArray("Hello") << 5.0 << ExampleNumbers;
    QTest::newRow("placeholder") << Wire("{S}*N/A*{T}") + ExampleTail << Outcome::Read << 35
                                 << QByteArray("*N/A*") << 5.0 << ExampleNumbers;
    QTest::newRow("empty text is no placeholder") << Wire("{S}{T}00000* 1* 2* 3* 4*{E}") << Outcome::Read << 21
                                                  << QByteArray() << 0.0 << QList<double>{1, 2, 3, 4};
    QTest::newRow("line breaks") << Wire("{S}a\r\nb{T}00003* 1* 2* 3* 4*{E}") << Outcome::Read << 25
                                 << QByteArray("a\r\nb") << 3.0 << QList<double>{1, 2, 3, 4};
    // The first start mark opens the message, and the second is an ordinary byte of the text.
    QTest::newRow("text holding a start mark") << Wire("{S}a{S}b{T}") + ExampleTail << Outcome::Read << 33
                                               << Wire("a{S}b") << 5.0 << ExampleNumbers;
    // The caret field then starts at the text's own text end mark: "cd", the real mark and
    // "00" give no digits, the third "0" is passed over and "05" is the first number.
    QTest::newRow("text holding a text end mark") << Wire("{S}ab{T}cd{T}") + ExampleTail << Outcome::Read << 35
                                                  << QByteArray("ab") << 0.0
                                                  << QList<double>{5, 120.5, -32.25, 0};
    // usedUp ends at the first end mark after the start mark, {S}ab{E}, which is 4 bytes, while
    // the text runs past it to the text end mark. The bytes from "cd" on stay behind for the next
    // cut.
    QTest::newRow("text holding an end mark") << Wire("{S}ab{E}cd{T}") + ExampleTail << Outcome::Read << 4
                                              << Wire("ab{E}cd") << 5.0 << ExampleNumbers;
    QTest::newRow("first of two messages") << hello + Wire("{S}next{T}") + ExampleTail << Outcome::Read << 35
                                           << QByteArray("Hello") << 5.0 << ExampleNumbers;
    QTest::newRow("junk in front is used up") << "xyz" + hello << Outcome::Read << 38
                                              << QByteArray("Hello") << 5.0 << ExampleNumbers;
    // The first field reaches from " 1" over the marks to "00006" and still reads as 1, because
    // reading stops at the first byte that cannot belong to the number. The 2, 3 and 4 are taken
    // from the next message, yet just the 12 bytes up to the first end mark are used up.
    QTest::newRow("numbers searched past the end mark into the next message")
        << Wire("{S}a{T}00005* 1{E}{S}b{T}00006* 2* 3* 4* 5*{E}") << Outcome::Read << 12
        << QByteArray("a") << 5.0 << QList<double>{1, 2, 3, 4};
    // The caret field is five characters, and the one after it is skipped unseen. The X costs
    // nothing, and the first number starts right behind it.
    QTest::newRow("sixth character not looked at") << Wire("{S}t{T}00005X 1* 2* 3* 4*{E}") << Outcome::Read << 22
                                                   << QByteArray("t") << 5.0 << QList<double>{1, 2, 3, 4};
    QTest::newRow("nothing after the fourth separator read") << Wire("{S}t{T}00005* 1* 2* 3* 4*junk{T}*{E}")
                                                             << Outcome::Read << 28 << QByteArray("t") << 5.0
                                                             << QList<double>{1, 2, 3, 4};
    // The words nan and inf are not taken as numbers but read as 0, and a lone minus sign gives 0
    // without a sign.
    QTest::newRow("fields without digits") << Wire("{S}t{T}abcde*x*nan*inf*-*{E}") << Outcome::Read << 22
                                           << QByteArray("t") << 0.0 << zeros;
    // Blanks, tabs and line breaks are passed over even between digits: "0 1 2" reads as 12 and "
    // 1 2 . 5" as 12.5.
    QTest::newRow("blanks inside fields") << Wire("{S}t{T}0 1 2* 1 2 . 5*\t-3\n* 4* 5*{E}") << Outcome::Read << 30
                                          << QByteArray("t") << 12.0 << QList<double>{12.5, -3, 4, 5};
    QTest::newRow("exponent forms") << Wire("{S}t{T}00001* 1E+07*-1.5E-05* 3.402823E+38*-2147483648*{E}")
                                    << Outcome::Read << 52 << QByteArray("t") << 1.0
                                    << QList<double>{1e7, -1.5e-5, 3.402823e38, -2147483648.0};
    // Reading does not clamp: 1e309 exceeds a double and becomes infinity, 1e-400 becomes 0, and a
    // caret field may carry a minus sign although FormatCaretField writes none.
    QTest::newRow("numbers beyond every range") << Wire("{S}t{T}-0007* 1e309*-1e309* 1e-400* 99999999999*{E}")
                                                << Outcome::Read << 45 << QByteArray("t") << -7.0
                                                << QList<double>{infinity, -infinity, 0, 99999999999.0};

    // Waiting for the rest.
    QTest::newRow("empty buffer") << QByteArray() << Outcome::Incomplete << 0 << QByteArray() << 0.0 << zeros;
    QTest::newRow("start mark only") << Wire("{S}") << Outcome::Incomplete << 0 << QByteArray() << 0.0 << zeros;
    QTest::newRow("front part") << Wire("{S}Hello{T}00005* 120.5*") << Outcome::Incomplete << 0 << QByteArray()
                                << 0.0 << zeros;
    // An end mark in front of the start mark does not complete the message; the search for it
    // begins at the start mark.
    QTest::newRow("end mark before the start mark") << Wire("{E}{S}Hello{T}00005*") << Outcome::Incomplete << 0
                                                    << QByteArray() << 0.0 << zeros;
    // Once a start mark is there nothing is used up before the end mark arrives, so the junk in
    // front of it stays in the buffer as well.
    QTest::newRow("junk in front waits with it") << Wire("junk{T}{S}Hel") << Outcome::Incomplete << 0
                                                 << QByteArray() << 0.0 << zeros;

    // Open cases the codec decides.
    QTest::newRow("text end mark in the junk in front") << Wire("x{T}y") + hello << Outcome::Read << 38
                                                        << QByteArray("Hello") << 5.0 << ExampleNumbers;
    // Without any start mark there is nothing to wait for, so the whole buffer is used up at once,
    // down to a single byte as in the next row.
    QTest::newRow("no start mark") << Wire("junk{T}00005* 1* 2* 3* 4*{E}") << Outcome::Unreadable << 24
                                   << QByteArray() << 0.0 << zeros;
    QTest::newRow("one foreign byte") << QByteArray("x") << Outcome::Unreadable << 1 << QByteArray() << 0.0 << zeros;
    // Just the 25 bytes up to the end mark are given up. "rest" stays, since it may belong to what
    // follows.
    QTest::newRow("no text end mark") << Wire("{S}Hello00005* 1* 2* 3* 4*{E}rest") << Outcome::Unreadable << 25
                                      << QByteArray() << 0.0 << zeros;
    QTest::newRow("text end mark only before the start mark") << Wire("{T}{S}Hello{E}") << Outcome::Unreadable << 8
                                                              << QByteArray() << 0.0 << zeros;
    // One byte shorter than the 35 of the full message. No later separator is in the buffer to
    // stand in for the missing one, unlike in the row where the numbers are searched into the next
    // message.
    QTest::newRow("fourth separator missing") << Wire("{S}Hello{T}00005* 120.5*-32.25* 0* 90{E}")
                                              << Outcome::Unreadable << 34 << QByteArray() << 0.0 << zeros;
    QTest::newRow("no separators") << Wire("{S}{T}{E}") << Outcome::Unreadable << 3 << QByteArray() << 0.0 << zeros;
    // The end mark has been seen, so the message is given up with its 3 bytes and not held back
    // until the caret field is filled.
    QTest::newRow("buffer ends in the caret field") << Wire("{S}a{E}b{T}00") << Outcome::Unreadable << 3
                                                    << QByteArray() << 0.0 << zeros;
}

void TestStateMessage::cut()
{
    QFETCH(QByteArray, buffer);
    QFETCH(Outcome, outcome);
    QFETCH(int, usedUp);
    QFETCH(QByteArray, text);
    QFETCH(double, caret);
    QFETCH(QList<double>, numbers);

    const std::optional<StateMessage> message = CutStateMessage(View(buffer));
    QCOMPARE(message.has_value(), outcome != Outcome::Incomplete);
    // For a waiting buffer there is no message to look into, so the remaining columns of
    // Incomplete rows are just fillers.
    if (!message)
        return;
    QCOMPARE(message->readable, outcome == Outcome::Read);
    QCOMPARE(message->usedUp, std::size_t(usedUp));
    QCOMPARE(Bytes(message->text), text);
    QVERIFY2(SameDouble(message->caret, caret), "caret " + Shown(message->caret));
    for (int field = 0; field < 4; ++field) {
        const double read = message->numbers[std::size_t(field)];
        QVERIFY2(SameDouble(read, numbers[field]),
                 "number " + QByteArray::number(field + 1) + " read as " + Shown(read));
    }
}

void TestStateMessage::splitMessageReadsAsWhole_data()
{
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("hello, caret 5") << Bytes(Build("Hello"));
    QTest::newRow("placeholder") << Bytes(Build(StateMessageNoText));
    QTest::newRow("empty text") << Bytes(Build("", 0));
    QTest::newRow("line breaks and separators") << Bytes(Build("*a\r\n*b*", 8));
    // The literal is split because a hex escape takes in all hex digits that follow it: "\xFEa"
    // would be one escape too large for a char. The same goes for the splits before "cd" and "b".
    QTest::newRow("text holding a start mark") << Bytes(Build("\xFE" "a\xFE"));
    QTest::newRow("text holding a text end mark") << Bytes(Build("ab\xFA" "cd"));
}

// Every way of splitting a message over two datagrams: nothing is read after the first part,
// and after the second the message is read exactly as if it had come whole.
void TestStateMessage::splitMessageReadsAsWhole()
{
    QFETCH(QByteArray, message);
    const std::optional<StateMessage> whole = CutStateMessage(View(message));
    QVERIFY(whole && whole->readable);
    // The split test needs messages that are used up completely. A text holding an end mark would
    // fail here, as it is cut at that mark, and so has no row in the table.
    QCOMPARE(whole->usedUp, std::size_t(message.size()));

    // Both parts hold at least one byte. The end mark is the last byte of the message, so the
    // first part lacks it at each split and has to wait.
    for (qsizetype split = 1; split < message.size(); ++split) {
        const QByteArray at = "split after " + QByteArray::number(split);
        std::string buffer;
        std::vector<StateMessage> read;
        Receive(buffer, View(message.first(split)), read);
        QVERIFY2(read.empty(), at.constData());
        // The first part must be kept to the byte, since the second datagram can only complete
        // what is still there.
        QVERIFY2(buffer.size() == std::size_t(split), at.constData());
        Receive(buffer, View(message.sliced(split)), read);
        QVERIFY2(read.size() == 1 && buffer.empty(), at.constData());
        QVERIFY2(read[0].text == whole->text && read[0].caret == whole->caret && read[0].numbers == whole->numbers,
                 at.constData());
    }
}

void TestStateMessage::receiverLoop_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QList<QByteArray>>("texts");
    QTest::addColumn<QByteArray>("rest");

    const QByteArray one = Bytes(Build("one"));
    const QByteArray two = Bytes(Build("two"));
    QTest::newRow("two messages") << one + two << QList<QByteArray>{"one", "two"} << QByteArray();
    QTest::newRow("junk between messages") << "xx" + one + Wire("y{T}z") + two << QList<QByteArray>{"one", "two"}
                                           << QByteArray();
    QTest::newRow("junk alone is dropped") << QByteArray("hello") << QList<QByteArray>{} << QByteArray();
    // The first cut takes {S}a{E} and reads the text as "a{E}b". What remains, from "b" on, holds
    // no start mark and is discarded as junk within the same call.
    QTest::newRow("rest of a text holding an end mark is dropped") << Bytes(Build("a\xFF" "b"))
                                                                   << QList<QByteArray>{Wire("a{E}b")} << QByteArray();
    // The rest "b{T}00005*...{E}" then leads the next message as junk in front of it.
    QTest::newRow("text holding an end mark, then a message") << Bytes(Build("a\xFF" "b")) + two
                                                              << QList<QByteArray>{Wire("a{E}b"), "two"}
                                                              << QByteArray();
    // The unreadable message has to be removed before the loop goes on; otherwise it would block
    // the partial message behind it, which must survive as the rest.
    QTest::newRow("unreadable, then waiting") << Wire("{S}no text end mark{E}{S}par")
                                              << QList<QByteArray>{} << Wire("{S}par");
    QTest::newRow("message, then waiting") << one + Wire("{S}par") << QList<QByteArray>{"one"} << Wire("{S}par");
    QTest::newRow("separators missing, then junk") << Wire("{S}a{T}00005* 1* 2{E}junk")
                                                   << QList<QByteArray>{} << QByteArray();
}

void TestStateMessage::receiverLoop()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QList<QByteArray>, texts);
    QFETCH(QByteArray, rest);

    std::string received;
    std::vector<StateMessage> read;
    // The whole buffer goes in as one datagram, so the loop has to go on cutting until nothing is
    // left or the rest must wait.
    Receive(received, View(buffer), read);
    QList<QByteArray> readTexts;
    for (const StateMessage& message : read)
        readTexts.append(Bytes(message.text));
    QCOMPARE(readTexts, texts);
    QCOMPARE(Bytes(received), rest);
}

// Many seeded messages of every kind a sender builds: each cuts back whole, to the same text,
// caret and angle, and to each coordinate rounded to seven significant digits.
void TestStateMessage::roundTrip()
{
    // The fixed seed repeats the same messages from run to run with the same standard library, so
    // a failing round can be run again.
    std::mt19937 random(7051);
    std::uniform_int_distribution<int> length(0, 300);
    std::uniform_int_distribution<int> byte(0, 252);  // every code but the three marks
    // Five digits are all that the caret field carries, so a larger caret would not come back as
    // it was sent.
    std::uniform_int_distribution<std::int32_t> caret(0, 99999);
    std::uniform_int_distribution<std::int32_t> angle(std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max());
    std::uniform_real_distribution<float> nearby(-10000.0f, 10000.0f);
    std::uniform_int_distribution<int> halves(-2000, 2000);
    auto coordinate = [&] {
        switch (random() % 3) {
        case 0:
            for (;;) {
                // Random bits reach the whole float range, including tiny and huge values, and the
                // loop draws again for infinities and NaN, which would not come back as sent. The
                // cast is needed because the engine's result type may be wider than 32 bits, while
                // bit_cast demands equal sizes.
                const float any = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
                if (std::isfinite(any))
                    return any;
            }
        case 1:
            return nearby(random);
        default:
            // Quarter steps from -500 to 500, which a float holds exactly: -129 gives -32.25.
            return float(halves(random)) / 4.0f;
        }
    };

    for (int round = 0; round < 20000; ++round) {
        std::string text(std::size_t(length(random)), ' ');
        for (char& c : text) {
            const int code = byte(random);
            // Moves the codes from 250 on up by one to step over the text end mark: 249 stays
            // 0xF9, 250 becomes 0xFB and 252 becomes 0xFD, just below the start mark.
            c = static_cast<char>(code < 0xFA ? code : code + 1);  // 0..0xF9 and 0xFB..0xFD
        }
        const std::int32_t sentCaret = caret(random);
        // Braces evaluate their elements from left to right, so the order of the random draws is
        // fixed; as function arguments the three calls could run in any order.
        const std::array<float, 3> sent{coordinate(), coordinate(), coordinate()};
        const std::int32_t sentAngle = angle(random);

        const std::string message = BuildStateMessage(text, sentCaret, sent[0], sent[1], sent[2], sentAngle);
        const std::optional<StateMessage> cut = CutStateMessage(message);
        const QByteArray context = "round " + QByteArray::number(round) + ": " + Bytes(message).toHex(' ');
        QVERIFY2(cut && cut->readable, context.constData());
        QVERIFY2(cut->usedUp == message.size(), context.constData());
        QVERIFY2(cut->text == text, context.constData());
        QVERIFY2(cut->caret == double(sentCaret), context.constData());
        // Compared with the sent value rounded to seven digits, because the message carries no
        // more than that; the float itself would often differ.
        for (std::size_t field = 0; field < 3; ++field)
            QVERIFY2(cut->numbers[field] == SevenDigitsOf(sent[field]), context.constData());
        // A double holds any 32-bit integer exactly, so the angle must come back without loss over
        // its full range.
        QVERIFY2(cut->numbers[3] == double(sentAngle), context.constData());
        QVERIFY2(RoundToInt32(cut->numbers[3]) == sentAngle, context.constData());
    }
}

// Makes a main function without an application object, which these tests do not need. The moc file
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(TestStateMessage)
#include "tst_statemessage.moc"
