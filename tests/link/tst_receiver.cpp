// The receive loop without a window: datagrams in, partner pose and incoming text out.
#include <statemessage.h>
#include <receiver.h>

#include <QTest>

#include <string>

namespace {

// The defaults supply the 120.5 and 90 that many rows of arrivals_data expect, so changing them
// breaks those rows.
QByteArray message(const std::string& text, std::int32_t caret, float x = 120.5f, float y = -32.25f, float z = 0,
                   std::int32_t angle = 90)
{
    return QByteArray::fromStdString(BuildStateMessage(text, caret, x, y, z, angle));
}

// A message as a peer could write it, with any field text.
QByteArray raw(const QByteArray& text, const QByteArray& caretField, const QByteArray& numbers)
{
    // The caller's numbers must bring their own closing stars, because only the star after the
    // caret field is added here. With "a", "00003" and " 1* 2* 3* 44*" the caret reads 3, x 1 and
    // the angle 44.
    return "\xFE" + text + "\xFA" + caretField + "*" + numbers + "\xFF";
}

// The pose each test starts from. Its four values differ, so an expected x of 1 or angle of 4
// means that the field was left as it was.
const PartnerPose Before{1, 2, 3, 4};

std::string_view view(const QByteArray& bytes)
{
    // The size is passed along, so a zero byte would not cut the view short. The view owns
    // nothing: a temporary such as whole.left(split) lives just until the call it is passed to
    // returns.
    return {bytes.constData(), std::size_t(bytes.size())};
}

} // namespace

Q_DECLARE_METATYPE(QList<QByteArray>)

class TestReceiver : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs each slot with the one of the same name plus _data, and runs the test once for
    // every row that one adds. Renaming one of a pair means renaming the other.
    void arrivals_data();
    void arrivals();
    void messageSplitAnywhereWaits_data();
    void messageSplitAnywhereWaits();
    void valuesThatDoNotFit_data();
    void valuesThatDoNotFit();
    void bufferStaysWithinBound_data();
    void bufferStaysWithinBound();
};

void TestReceiver::arrivals_data()
{
    // Each row is a run of datagrams fed to one buffer. "messages" is the total over all of them,
    // "shown" tells whether the last datagram brought text, and "left" is what stays in the
    // buffer. Where "shown" is false, the text and caret columns are fillers that arrivals() does
    // not compare.
    QTest::addColumn<QList<QByteArray>>("datagrams");
    QTest::addColumn<int>("messages");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("angle");
    QTest::addColumn<QByteArray>("left");

    const QByteArray hello = message("Hello", 5);
    const QByteArray tick = message("*N/A*", 5, 7, 8, 9, -45);
    QTest::newRow("one message with text") << QList{hello} << 1 << true << QByteArray("Hello") << 5 << 120.5 << 90 << QByteArray();
    // The text *N/A* stands for "no text change": the message counts and its pose is taken, but
    // the optional text stays unset.
    QTest::newRow("a tick moves the avatar only") << QList{tick} << 1 << false << QByteArray() << 0 << 7.0 << -45 << QByteArray();
    // An empty text is still a text: the optional must hold an empty string, which clears the box,
    // unlike a tick, where it holds nothing.
    QTest::newRow("empty text") << QList{message("", 0)} << 1 << true << QByteArray() << 0 << 120.5 << 90 << QByteArray();
    QTest::newRow("line breaks") << QList{message("a\r\nb", 4)} << 1 << true << QByteArray("a\r\nb") << 4 << 120.5 << 90
                                 << QByteArray();
    // Within one datagram the last readable message decides, also about text: Hello is counted but
    // not shown, since the tick after it carries none.
    QTest::newRow("text then tick: the tick's pose, no text") << QList{hello + tick} << 2 << false << QByteArray() << 0
                                                              << 7.0 << -45 << QByteArray();
    QTest::newRow("text then text: the second") << QList{hello + message("Bye", 1, 5, 5, 5, 5)} << 2 << true
                                                << QByteArray("Bye") << 1 << 5.0 << 5 << QByteArray();
    QTest::newRow("two datagrams, each its own") << QList{hello, message("Bye", 2)} << 2 << true << QByteArray("Bye") << 2
                                                 << 120.5 << 90 << QByteArray();
    // The reader does not limit the caret to the length of the text: 99 comes out for a text of
    // two characters, so whoever uses it has to allow for that.
    QTest::newRow("caret beyond the text travels as sent") << QList{message("ab", 99)} << 1 << true << QByteArray("ab")
                                                           << 99 << 120.5 << 90 << QByteArray();
    // A text equal to the placeholder cannot be told from a tick, so it is not shown, though its
    // pose of 120.5 and 90 is taken.
    QTest::newRow("a partner's text that is the placeholder") << QList{message("*N/A*", 5)} << 1 << false << QByteArray()
                                                              << 0 << 120.5 << 90 << QByteArray();
    QTest::newRow("empty datagram") << QList{QByteArray()} << 0 << false << QByteArray() << 0 << 1.0 << 4 << QByteArray();
    // The first ten bytes of hello hold no end mark, so they wait. An empty datagram must neither
    // drop them nor count as a message.
    QTest::newRow("empty datagram leaves a waiting message") << QList{hello.left(10), QByteArray()} << 0 << false
                                                             << QByteArray() << 0 << 1.0 << 4 << hello.left(10);
    QTest::newRow("two whole and a part") << QList{hello + hello + hello.left(7)} << 2 << true << QByteArray("Hello") << 5
                                          << 120.5 << 90 << hello.left(7);
    QTest::newRow("junk without a start mark is dropped") << QList{QByteArray("junk*\xFA\xFF more")} << 0 << false
                                                          << QByteArray() << 0 << 1.0 << 4 << QByteArray();
    // Everything before the start mark is skipped, even when it holds a text end mark and a star
    // that could pass for parts of a message.
    QTest::newRow("junk in front of a message") << QList{QByteArray("junk\xFA*") + hello} << 1 << true
                                                << QByteArray("Hello") << 5 << 120.5 << 90 << QByteArray();
    QTest::newRow("junk datagram, then a message") << QList{QByteArray("\xFF\xFF"), hello} << 1 << true
                                                   << QByteArray("Hello") << 5 << 120.5 << 90 << QByteArray();
    // A peer that sends y-diaeresis as it stands ends its own message early; the reader still
    // takes text and numbers through the real text end mark, and drops the rest as junk.
    QTest::newRow("end mark inside a peer's text") << QList{raw("a\xFF" "b", "00003", " 1* 2* 3* 44*")} << 1 << true
                                                   << QByteArray("a\xFF" "b") << 3 << 1.0 << 44 << QByteArray();
    // The first text end mark wins: the text is "a", the caret 1, x 6 and the angle 9, and the
    // second set of fields is dropped. The literal is split after \xFA because a hex escape takes
    // in every hex digit that follows, so the zeros would become part of it.
    QTest::newRow("text end mark inside a peer's text") << QList{raw("a\xFA" "00001* 6* 7* 8* 9*", "00000", " 1* 2* 3* 4*")}
                                                        << 1 << true << QByteArray("a") << 1 << 6.0 << 9 << QByteArray();
    QTest::newRow("unreadable message, then a good one") << QList{QByteArray("\xFE no text end mark \xFF"), hello} << 1
                                                         << true << QByteArray("Hello") << 5 << 120.5 << 90 << QByteArray();
    // The last message has a caret but no numbers, so it is not counted and undoes neither the
    // text nor the pose of the hello before it.
    QTest::newRow("unreadable message last: the earlier one counts")
        << QList{hello + QByteArray("\xFE\xFA" "00001*\xFF")} << 1 << true << QByteArray("Hello") << 5 << 120.5 << 90
        << QByteArray();
}

void TestReceiver::arrivals()
{
    QFETCH(QList<QByteArray>, datagrams);
    QFETCH(int, messages);
    QFETCH(bool, shown);
    QFETCH(QByteArray, text);
    QFETCH(int, caret);
    QFETCH(double, x);
    QFETCH(int, angle);
    QFETCH(QByteArray, left);

    // Buffer and pose live across the whole loop, as a message may begin in one datagram and end
    // in a later one.
    std::string buffer;
    PartnerPose pose = Before;
    int taken = 0;
    std::optional<IncomingText> last;
    for (const QByteArray& datagram : datagrams) {
        Arrival arrival = TakeDatagram(buffer, view(datagram), pose);
        taken += arrival.messages;
        last = arrival.shown; // only the last arrival's outcome is what the box shows now
    }
    QCOMPARE(taken, messages);
    QCOMPARE(last.has_value(), shown);
    if (shown) {
        QCOMPARE(QByteArray::fromStdString(last->text), text);
        QCOMPARE(last->caret, caret);
    }
    QCOMPARE(pose.x, x);
    QCOMPARE(pose.angle, angle);
    QCOMPARE(QByteArray::fromStdString(buffer), left);
}

void TestReceiver::messageSplitAnywhereWaits_data()
{
    QTest::addColumn<int>("split");
    const QByteArray whole = message("Hi\r\nthere", 9, -1.5f, 2.25f, 1e-5f, 359);
    // Both parts hold at least one byte. A split at whole.size() is left out, as the first part
    // would then be the complete message and the test expects it to wait.
    for (int split = 1; split < whole.size(); ++split)
        QTest::addRow("after %d bytes", split) << split;
}

void TestReceiver::messageSplitAnywhereWaits()
{
    QFETCH(int, split);
    // Must be the same message as in the data function, whose length sets the range of split.
    const QByteArray whole = message("Hi\r\nthere", 9, -1.5f, 2.25f, 1e-5f, 359);
    std::string buffer;
    PartnerPose pose = Before;

    const Arrival first = TakeDatagram(buffer, view(whole.left(split)), pose);
    QCOMPARE(first.messages, 0);
    QVERIFY(!first.shown);
    // A part of a message must not move the avatar, even when all its numbers have arrived and
    // just the end mark is missing.
    QCOMPARE(pose.x, Before.x);
    QCOMPARE(pose.angle, Before.angle);

    const Arrival second = TakeDatagram(buffer, view(whole.mid(split)), pose);
    QCOMPARE(second.messages, 1);
    QVERIFY(second.shown);
    QCOMPARE(QByteArray::fromStdString(second.shown->text), QByteArray("Hi\r\nthere"));
    QCOMPARE(second.shown->caret, 9);
    QCOMPARE(pose.x, -1.5);
    QCOMPARE(pose.y, 2.25);
    QCOMPARE(pose.z, 1e-5f);
    QCOMPARE(pose.angle, 359);
    QVERIFY(buffer.empty());
}

void TestReceiver::valuesThatDoNotFit_data()
{
    // Two rules for values out of range: a pose number that does not fit keeps the last one, while
    // the caret is brought to the nearest limit. The rows expect 1, 2, 3 or 4 from Before where a
    // number is kept.
    QTest::addColumn<QByteArray>("caretField");
    QTest::addColumn<QByteArray>("numbers");
    QTest::addColumn<int>("caret");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<float>("z");
    QTest::addColumn<int>("angle");

    QTest::newRow("all fit") << QByteArray("00002") << QByteArray(" 5* 6* 7* 8*") << 2 << 5.0 << 6.0 << 7.0f << 8;
    QTest::newRow("angle ties to even") << QByteArray("00002") << QByteArray(" 5* 6* 7* 12.5*") << 2 << 5.0 << 6.0 << 7.0f
                                        << 12;
    QTest::newRow("angle beyond 32 bits keeps the last") << QByteArray("00002") << QByteArray(" 5* 6* 7* 1e10*") << 2 << 5.0
                                                         << 6.0 << 7.0f << 4;
    // The range is judged after rounding: 2147483647.5 ties to the even 2147483648, one more than
    // 32 bits hold, so the 4 stays. The next row rounds -2147483648.5 to -2147483648, which just
    // fits.
    QTest::newRow("angle rounding past the top keeps the last")
        << QByteArray("00002") << QByteArray(" 5* 6* 7* 2147483647.5*") << 2 << 5.0 << 6.0 << 7.0f << 4;
    QTest::newRow("lowest angle fits") << QByteArray("00002") << QByteArray(" 5* 6* 7*-2147483648.5*") << 2 << 5.0 << 6.0
                                       << 7.0f << std::numeric_limits<std::int32_t>::min();
    // Each field is judged by itself: x and y exceed a double and stay 1 and 2, while z and the
    // angle of the same message are taken.
    QTest::newRow("coordinate beyond double keeps the last") << QByteArray("00002") << QByteArray(" 1e309*-1e309* 7* 8*")
                                                             << 2 << 1.0 << 2.0 << 7.0f << 8;
    QTest::newRow("coordinate 3 beyond single keeps the last") << QByteArray("00002") << QByteArray(" 5* 6* 1e39* 8*") << 2
                                                               << 5.0 << 6.0 << 3.0f << 8;
    // x and y keep double precision and z is a float. Passing x through a float would give about
    // 0.1000000015, and y would become 0, and both comparisons would fail.
    QTest::newRow("coordinates as parsed, not narrowed") << QByteArray("00002") << QByteArray(" 0.1* 1e-300* 0.1* 8*") << 2
                                                         << 0.1 << 1e-300 << 0.1f << 8;
    QTest::newRow("negative caret") << QByteArray("-0005") << QByteArray(" 5* 6* 7* 8*") << 0 << 5.0 << 6.0 << 7.0f << 8;
    QTest::newRow("caret beyond 32 bits") << QByteArray("9e+99") << QByteArray(" 5* 6* 7* 8*")
                                          << std::numeric_limits<std::int32_t>::max() << 5.0 << 6.0 << 7.0f << 8;
    QTest::newRow("caret ties to even") << QByteArray("002.5") << QByteArray(" 5* 6* 7* 8*") << 2 << 5.0 << 6.0 << 7.0f
                                        << 8;
    // Unreadable is not the same as out of range: a field without digits sets the value to 0
    // instead of keeping the last one.
    QTest::newRow("fields without digits read 0") << QByteArray("abcde") << QByteArray("x*y*z*w*") << 0 << 0.0 << 0.0
                                                  << 0.0f << 0;
}

void TestReceiver::valuesThatDoNotFit()
{
    QFETCH(QByteArray, caretField);
    QFETCH(QByteArray, numbers);
    QFETCH(int, caret);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(float, z);
    QFETCH(int, angle);

    std::string buffer;
    PartnerPose pose = Before;
    const Arrival arrival = TakeDatagram(buffer, view(raw("text", caretField, numbers)), pose);
    // However bad its values, a message with all its marks and fields still counts and shows its
    // text.
    QCOMPARE(arrival.messages, 1);
    QVERIFY(arrival.shown);
    QCOMPARE(arrival.shown->caret, caret);
    QCOMPARE(pose.x, x);
    QCOMPARE(pose.y, y);
    QCOMPARE(pose.z, z);
    QCOMPARE(pose.angle, angle);
}

// A sender that never ends its message cannot make the buffer grow without end, and what
// comes after it is still read.
void TestReceiver::bufferStaysWithinBound_data()
{
    QTest::addColumn<QByteArray>("flood"); // sent again and again while a message waits
    QTest::addColumn<QByteArray>("then");  // sent once after the flood

    const QByteArray chunk(60000, 'a');
    const QByteArray hello = message("Hello", 5);
    QTest::newRow("a message that never ends is given up") << chunk << hello;
    // Each flood ends in a new start mark and "Hel". Trimming must keep those four bytes, so that
    // hello.mid(4), which starts at "lo", completes the message.
    QTest::newRow("the latest start mark is kept") << QByteArray(chunk + "\xFE" "Hel") << hello.mid(4);
}

void TestReceiver::bufferStaysWithinBound()
{
    QFETCH(QByteArray, flood);
    QFETCH(QByteArray, then);

    std::string buffer = "\xFE"; // the start of a message that waits for its end
    PartnerPose pose = Before;
    std::size_t largest = 0;
    bool trimmed = false;
    // Stops at the first call that leaves the buffer smaller than before, since that is the trim.
    // Forty rounds of 60000 bytes cap the loop at about 2.4 million, so a buffer that is never
    // trimmed fails the check below instead of looping on.
    for (int i = 0; i < 40 && !trimmed; ++i) {
        const std::size_t before = buffer.size();
        TakeDatagram(buffer, view(flood), pose);
        largest = std::max(largest, buffer.size());
        trimmed = buffer.size() < before;
    }
    QVERIFY(trimmed);
    QVERIFY2(largest <= ReceiveBufferBound, qPrintable(QString::number(largest)));
    // Guards against giving up too early: the buffer must have come within one flood of the bound
    // before it was trimmed.
    QVERIFY(largest > ReceiveBufferBound - std::size_t(flood.size())); // the flood did reach the bound
    const Arrival arrival = TakeDatagram(buffer, view(then), pose);
    QVERIFY(arrival.shown);
    QCOMPARE(QByteArray::fromStdString(arrival.shown->text), QByteArray("Hello"));
    QVERIFY(buffer.empty());
}

// No application object is created, as these tests use neither events nor windows.
QTEST_APPLESS_MAIN(TestReceiver)
#include "tst_receiver.moc"
