// The link as a user meets it: two windows on loopback typing to each other, Connect and
// Disconnect, the auto-update interval, what arrives from a partner and what a user gets wrong.
#include "linktesting.h"

#include <lumvex/testing.h>

#include <timerinterval.h>

#include <QLabel>
#include <QSignalSpy>

using namespace linktesting;
using namespace Qt::StringLiterals;

// Works frmMain windows as a user would, by setting boxes, clicking buttons and sending keys, and
// then compares the boxes, the state fields and the socket. Some tests join two windows in a
// WindowPair; others set one window against a RawPeer, which sends hand-made messages or shows
// what the window sent. Settings are filled in before the Connect click, since a change made later
// waits for the next one. Text and pose travel together in one message, the pose waits in the
// state until the frame hook applies it, and checks on anything that crosses the network wait in
// the event loop.
Q_DECLARE_METATYPE(QList<QByteArray>)

class TestLinkWindow : public QObject {
    Q_OBJECT

private slots:
    void typingShowsOnThePartner_data();
    void typingShowsOnThePartner();
    void linesAndCaretTravel();
    void markLettersTravelAsStandIns();
    void ticksLeaveTheIncomingBox();

    void arrivals_data();
    void arrivals();
    void theLastOfTwoPosesPlacesTheAvatar_data();
    void theLastOfTwoPosesPlacesTheAvatar();

    void connectAndDisconnectSetTheControls();
    void autoUpdateIsOnAfterEveryConnect();
    void settingsTakeEffectAtTheNextConnect();
    void connectSendsNothingAtTheClick();
    void connectFailures_data();
    void connectFailures();

    void intervalBeforeAnyEdit();
    void intervalFollowsEachKeystroke();
    void intervalFromText_data();
    void intervalFromText();
    void zeroIntervalGivesNoTicks();

    void textTooLongForOneDatagram();
};

// ---- two windows ----

void TestLinkWindow::typingShowsOnThePartner_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv4") << u"127.0.0.1"_s;
    QTest::newRow("IPv6") << u"::1"_s;
    QTest::newRow("host name") << u"localhost"_s;
}

void TestLinkWindow::typingShowsOnThePartner()
{
    QFETCH(QString, address);
    // A text that does not parse as an address is a host name. If the name does not lead to this
    // machine, only this row is skipped, with the reason given.
    if (QHostAddress(address).isNull())
        if (const std::optional<QString> why = whyNotALoopbackName(address))
            QSKIP(qPrintable(*why + u": the host-name row needs it to name this machine"_s));
    WindowPair pair;
    QVERIFY(pair.connectBoth(address));
    poseOf(*pair.a) = {};
    poseOf(*pair.a).x = 12.5f;
    poseOf(*pair.a).y = -3.25f;
    poseOf(*pair.a).z = 100;
    poseOf(*pair.a).angle = 180;

    QTest::keyClicks(pair.a->txtOut, u"Hello there"_s);
    QTRY_COMPARE(BoxText(*pair.b->txtIn), u"Hello there"_s);
    // The caret travels as a position in the text: after the 11 characters of "Hello there" it
    // stands at 11.
    QTRY_COMPARE(caretText(pair.b->txtIn), u"11"_s);
    QVERIFY(pair.b->state.PartnerPosePending);
    // 12.5 and -3.25 have exact binary forms, so they can be compared exactly after the trip
    // through the message text.
    QCOMPARE(pair.b->state.PartnerX, 12.5);
    QCOMPARE(pair.b->state.PartnerY, -3.25);
    QCOMPARE(pair.b->state.PartnerZ, 100.0f);
    // The angle arrives 90 degrees lower than the pose holds it: 180 gives 90, and the 0 set
    // further down gives -90.
    QCOMPARE(pair.b->state.PartnerAngle, 90);

    // Walking on: the partner's avatar follows with the ticks.
    poseOf(*pair.a).x = -7;
    poseOf(*pair.a).angle = 0;
    QTRY_COMPARE(pair.b->state.PartnerX, -7.0);
    // Position and angle come in the same message, so once the new x is there the angle needs no
    // wait of its own.
    QCOMPARE(pair.b->state.PartnerAngle, -90);

    // And the other way round.
    QTest::keyClicks(pair.b->txtOut, u"Hi"_s);
    QTRY_COMPARE(BoxText(*pair.a->txtIn), u"Hi"_s);
}

void TestLinkWindow::linesAndCaretTravel()
{
    WindowPair pair;
    QVERIFY(pair.connectBoth());
    QTest::keyClicks(pair.a->txtOut, u"ab"_s);
    QTest::keyClick(pair.a->txtOut, Qt::Key_Return);
    QTest::keyClicks(pair.a->txtOut, u"cd"_s);
    QTRY_COMPARE(BoxText(*pair.b->txtIn), u"ab\ncd"_s);
    // Two letters, one line break and two letters: the break counts as one position in the box, so
    // the caret is at 5.
    QTRY_COMPARE(caretText(pair.b->txtIn), u"5"_s);
    // The break has to make a second paragraph in the partner's box, not a stray character inside
    // a single one.
    QCOMPARE(pair.b->txtIn->document()->blockCount(), 2);

    // A caret moved without an edit reaches the partner with the next ticks.
    QTest::keyClick(pair.a->txtOut, Qt::Key_Left);
    QTest::keyClick(pair.a->txtOut, Qt::Key_Left);
    QTest::keyClick(pair.a->txtOut, Qt::Key_Left);
    // Three steps left from 5 lead to 2, the end of the first line, so the caret is placed
    // correctly across the break.
    QTRY_COMPARE(caretText(pair.b->txtIn), u"2"_s);
    QVERIFY(!pair.b->txtIn->textCursor().hasSelection());

    // Deleting everything empties the partner's box.
    pair.a->txtOut->selectAll();
    QTest::keyClick(pair.a->txtOut, Qt::Key_Delete);
    // An empty text is a real text and clears the box, unlike the "*N/A*" of a tick, which leaves
    // the box alone.
    QTRY_COMPARE(BoxText(*pair.b->txtIn), QString());
    QCOMPARE(caretText(pair.b->txtIn), u"0"_s);
}

void TestLinkWindow::markLettersTravelAsStandIns()
{
    WindowPair pair;
    QVERIFY(pair.connectBoth());
    poseOf(*pair.a).x = 4.75f;
    poseOf(*pair.a).angle = 135.5f;
    // In Latin-1 these three letters have the byte values FA, FF and FE, which mark the parts of a
    // message. They go out as u, y and ?, one character for one, so the text stays 8 long and the
    // caret at 8 still fits.
    typeText(pair.a->txtOut, u"D\u00faba \u00ff\u00fe!"_s);
    QTRY_COMPARE(BoxText(*pair.b->txtIn), u"Duba y?!"_s);
    QCOMPARE(caretText(pair.b->txtIn), u"8"_s);
    QCOMPARE(pair.b->state.PartnerX, 4.75);
    // 135.5 less 90 is 45.5, and the whole number that arrives is 46.
    QCOMPARE(pair.b->state.PartnerAngle, 46);
    // A mark left inside the text could upset the cutting of the message and leave bytes behind;
    // an empty buffer shows that the whole message was used.
    QVERIFY(pair.b->state.ReceiveBuffer.empty());
}

void TestLinkWindow::ticksLeaveTheIncomingBox()
{
    WindowPair pair;
    QVERIFY(pair.connectBoth());
    QTest::keyClicks(pair.a->txtOut, u"steady"_s);
    QTRY_COMPARE(BoxText(*pair.b->txtIn), u"steady"_s);

    // Once the repeats after the edit are over, ticks carry no text: the partner's own caret
    // and selection in the incoming box stay as the partner set them.
    QSignalSpy arrivals(pair.b->Winsock1, &DatagramSocket::DataArrival);
    // An edit is sent again with the next few ticks, and each repeat sets the box anew. Six
    // arrivals let those pass before the selection is made.
    QTRY_VERIFY(arrivals.count() >= 6);
    QTextCursor cursor = pair.b->txtIn->textCursor();
    // Moving from 1 to 3 with the anchor kept selects the "te" of "steady"; a text set again by a
    // tick would lose that selection.
    cursor.setPosition(1);
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    pair.b->txtIn->setTextCursor(cursor);
    // Cleared by hand, so that finding it set again at the end can only come from the ticks that
    // follow.
    pair.b->state.PartnerPosePending = false;
    arrivals.clear();
    QTRY_VERIFY(arrivals.count() >= 3);
    QCOMPARE(BoxText(*pair.b->txtIn), u"steady"_s);
    QCOMPARE(pair.b->txtIn->textCursor().selectedText(), u"te"_s);
    QVERIFY(pair.b->state.PartnerPosePending); // the ticks still moved the avatar
}

// ---- what arrives ----

void TestLinkWindow::arrivals_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QList<QByteArray>>("datagrams");
    QTest::addColumn<QString>("text");   // what txtIn shows afterwards
    QTest::addColumn<int>("caret");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<double>("x");

    const QString v4 = u"127.0.0.1"_s;
    const QByteArray hello = message("Hello", 5, 9.5f);
    // "*N/A*" in place of the text makes the message a tick: it carries a pose but leaves the box
    // and its caret as they are.
    const QByteArray tick = message("*N/A*", 1, -4);
    // txtIn starts with "before" and its caret at 2.
    QTest::newRow("text") << v4 << QList{hello} << u"Hello"_s << 5 << true << 9.5;
    QTest::newRow("tick") << v4 << QList{tick} << u"before"_s << 2 << true << -4.0;
    // Where a row gives no position, the helper's default supplies the expected x of 1.5.
    QTest::newRow("empty text") << v4 << QList{message("", 0)} << QString() << 0 << true << 1.5;
    // The sender counts the CR LF pair as two characters, so its caret of 4 is the end of the
    // text. The box holds one break, which makes the same place 3.
    QTest::newRow("line breaks") << v4 << QList{message("a\r\nb", 4)} << u"a\nb"_s << 3 << true << 1.5;
    // A caret past the end is brought back to the length of the text, here from 99999 to 2.
    QTest::newRow("caret beyond the text") << v4 << QList{message("ab", 99999)} << u"ab"_s << 2 << true << 1.5;
    QTest::newRow("partner's text is the placeholder") << v4 << QList{message("*N/A*", 5)} << u"before"_s << 2 << true
                                                       << 1.5;
    // With two messages in one datagram the last one decides. The tick leaves "before" in the box,
    // so "Hello" is never shown, while x comes from the tick.
    QTest::newRow("text then tick") << v4 << QList{hello + tick} << u"before"_s << 2 << true << -4.0;
    QTest::newRow("text then text") << v4 << QList{hello + message("Bye", 3)} << u"Bye"_s << 3 << true << 1.5;
    // The first nine bytes hold no end mark, so nothing may be applied yet: the box is unchanged,
    // no pose is pending and x is still 0.
    QTest::newRow("split, first part") << v4 << QList{hello.left(9)} << u"before"_s << 2 << false << 0.0;
    // The rest arrives in a datagram of its own and is joined to the bytes kept from the first,
    // which gives the same result as the unsplit message.
    QTest::newRow("split, both parts") << v4 << QList{hello.left(9), hello.mid(9)} << u"Hello"_s << 5 << true << 9.5;
    QTest::newRow("empty datagram") << v4 << QList{QByteArray()} << u"before"_s << 2 << false << 0.0;
    // The window is set up for a partner at 127.0.0.1. The datagram does reach its socket, but a
    // sender at any other address changes nothing.
    QTest::newRow("another IPv4 address") << u"127.0.0.2"_s << QList{hello} << u"before"_s << 2 << false << 0.0;
    QTest::newRow("IPv6 loopback is another address") << u"::1"_s << QList{hello} << u"before"_s << 2 << false << 0.0;
    // The \xFF between a and b is read as a letter, and the message runs on to the \xFF behind the
    // last number: text of three letters, caret 3, x 2. The literal is split because a and b are
    // hex digits, and the escape before them would otherwise swallow them.
    QTest::newRow("a peer's y-diaeresis ends its message early")
        << v4 << QList{QByteArray("\xFE" "a\xFF" "b\xFA" "00003* 2* 0* 0* 0*\xFF")} << u"a\u00ffb"_s << 3 << true << 2.0;
}

void TestLinkWindow::arrivals()
{
    QFETCH(QString, from);
    QFETCH(QList<QByteArray>, datagrams);
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(bool, pending);
    QFETCH(double, x);

    const std::unique_ptr<frmMain> window = shownWindow();
    RawPeer peer{QHostAddress(from)};
    const quint16 port = freePort();
    setUp(*window, u"127.0.0.1"_s, peer.port(), port);
    click(window->cmdConnect);
    QVERIFY(window->Winsock1->isBound());
    // A known text and a caret at 2 make "nothing changed" visible: a box that was set again would
    // show another text or another caret.
    window->txtIn->setPlainText(u"before"_s);
    QTextCursor cursor = window->txtIn->textCursor();
    cursor.setPosition(2);
    window->txtIn->setTextCursor(cursor);

    QSignalSpy arrived(window->Winsock1, &DatagramSocket::DataArrival);
    // The peer can only reach an address of its own family, so an IPv6 sender writes to ::1 while
    // the window still expects 127.0.0.1.
    const QHostAddress to = QHostAddress(from).protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::LocalHostIPv6
                                                                                            : QHostAddress::LocalHost;
    for (int i = 0; i < datagrams.size(); ++i) {
        QVERIFY(peer.send(datagrams[i], port, to));
        // Waiting for each arrival before the next send keeps the order and makes sure that the
        // split message is taken in two separate steps. DataArrival also comes for datagrams the
        // window then ignores, so this wait ends in every row.
        QTRY_COMPARE(arrived.count(), i + 1);
    }
    QCOMPARE(BoxText(*window->txtIn), text);
    QCOMPARE(window->txtIn->textCursor().position(), caret);
    QVERIFY(!window->txtIn->textCursor().hasSelection());
    // Tells whether a pose was accepted at all; x alone could not, if the position sent happened
    // to equal the old one.
    QCOMPARE(window->state.PartnerPosePending, pending);
    QCOMPARE(window->state.PartnerX, x);
}

namespace {

struct Placement {
    float x, y, z;
    std::int32_t angle;
};

// Frames enough for the avatar to end its glide to where it was last sent, on the view's
// driven clock.
void glideToTheEnd(Lumvex& view, double& now)
{
    // Thirty frames of 1/60 s make half a second on the driven clock. The time moves on before
    // each step, because the view reads it through the caller's variable.
    for (int frame = 0; frame < 30; ++frame) {
        now += 1.0 / 60;
        view.FrameStep();
    }
}

// The view's picture of a fresh window whose avatar is placed straight at `at` in its first
// frame: what a window shows once the frame hook has applied that pose.
QImage avatarPlacedStraightAt(const Placement& at)
{
    const std::unique_ptr<frmMain> window = shownWindow();
    double now = 0;
    window->Lumvex->setClock([&now] { return now; });
    // The pose is given to the actor directly, without a message, so the picture does not depend
    // on the receiving code that it is compared with.
    window->Lumvex->SetActorPosition(window->state.PartnerActor, at.x, at.y, at.z);
    window->Lumvex->SetActorAngle(window->state.PartnerActor, at.angle);
    window->Lumvex_OnBeforeAuto(0);
    glideToTheEnd(*window->Lumvex, now);
    // copy() gives the picture its own pixels, so it can be used after the window is gone.
    return lumvex::Testing::lastFrame(*window->Lumvex).copy();
}

} // namespace

void TestLinkWindow::theLastOfTwoPosesPlacesTheAvatar_data()
{
    QTest::addColumn<bool>("oneDatagram");
    QTest::newRow("two datagrams") << false;
    QTest::newRow("two messages in one datagram") << true;
}

// Two poses arrive between two frames: the next frame places the avatar at the last one, and
// the pose is applied once.
void TestLinkWindow::theLastOfTwoPosesPlacesTheAvatar()
{
    QFETCH(bool, oneDatagram);
    // Both ahead of the viewer where it starts, one to each side, facing different ways.
    const Placement first{-10, 0, -51, 30};
    // The two placements differ in side, distance and angle, so a picture tells which of them was
    // applied.
    const Placement last{19, 0, -80, 200};

    const std::unique_ptr<frmMain> window = shownWindow();
    RawPeer peer{QHostAddress::LocalHost};
    const quint16 port = freePort();
    setUp(*window, u"127.0.0.1"_s, peer.port(), port);
    click(window->cmdConnect);
    QVERIFY(window->Winsock1->isBound());
    QVERIFY(!window->Lumvex->isRendering()); // no frame runs but those the test steps

    const QByteArray a = message("first", 5, first.x, first.y, first.z, first.angle);
    const QByteArray b = message("last", 4, last.x, last.y, last.z, last.angle);
    // Joined, the two messages make one arrival; apart, they make two. The loop below waits for as
    // many arrivals as there are datagrams, so both rows end with the second pose received.
    const QList<QByteArray> datagrams = oneDatagram ? QList{a + b} : QList{a, b};
    QSignalSpy arrived(window->Winsock1, &DatagramSocket::DataArrival);
    for (int i = 0; i < datagrams.size(); ++i) {
        QVERIFY(peer.send(datagrams[i], port, QHostAddress::LocalHost));
        QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), i + 1, 5000);
    }
    // No frame has run yet, so the pose is still waiting; the state keeps only the latest, and the
    // second has replaced the first.
    QVERIFY(window->state.PartnerPosePending);

    // The next frame, through the window's frame hook, then the glide to its end.
    double now = 0;
    window->Lumvex->setClock([&now] { return now; });
    // The hook is called by hand in place of a running frame. It moves the pending pose to the
    // avatar and clears the flag, so a later frame does not apply it again.
    window->Lumvex_OnBeforeAuto(0);
    QVERIFY(!window->state.PartnerPosePending);
    glideToTheEnd(*window->Lumvex, now);
    // The partner's words over the avatar fade; the picture is then of the avatar alone.
    now += Lumvex::WordsHoldSeconds + Lumvex::WordsFadeSeconds;
    // One more step draws the view at the later time, when the words have run through their hold
    // and fade. The reference windows received no text, so words still showing would spoil the
    // comparison.
    window->Lumvex->FrameStep();
    const QImage shown = lumvex::Testing::lastFrame(*window->Lumvex).copy();

    const QImage atFirst = avatarPlacedStraightAt(first);
    const QImage atLast = avatarPlacedStraightAt(last);
    // Checked first: if both references looked alike, the two checks after it would say nothing
    // about which pose was applied.
    QVERIFY2(atFirst != atLast, "the two placements look different from where the viewer stands");
    QVERIFY2(shown != atFirst, "the avatar stands where the first pose put it");
    QVERIFY2(shown == atLast, "the avatar does not stand where the last pose put it");
}

// ---- Connect and Disconnect ----

namespace {

struct ControlStates {
    // The order matters: controlsOf and the two constants below fill these by position, and all
    // are bool, so a swap would compile without a word.
    bool connect, disconnect, online, update, updateEnabled, out, timer;
    bool operator==(const ControlStates&) const = default;
};

ControlStates controlsOf(const frmMain& w)
{
    return {w.cmdConnect->isEnabled(), w.cmdDisconnect->isEnabled(), w.chkOnline->isChecked(),
            w.chkUpdate->isChecked(),  w.chkUpdate->isEnabled(),     w.txtOut->isEnabled(),
            w.timAutoupdate->isActive()};
}

// Offline only Connect can be used. Online is the exact opposite in all seven values, so a control
// that was not switched shows up in either direction.
constexpr ControlStates Offline{true, false, false, false, false, false, false};
constexpr ControlStates Online{false, true, true, true, true, true, true};

QString describe(const ControlStates& s)
{
    return (QStringLiteral("connect %1 disconnect %2 online %3 update %4/%5 out %6 timer %7")
                               .arg(s.connect).arg(s.disconnect).arg(s.online).arg(s.update).arg(s.updateEnabled)
                               .arg(s.out).arg(s.timer));
}

} // namespace

// A macro and not a function, so that a failure returns from the test itself. The argument is
// written out twice, and the controls may be read again for the failure text.
#define COMPARE_STATES(actual, expected) \
    QVERIFY2((actual) == (expected), qPrintable(describe(actual)))

void TestLinkWindow::connectAndDisconnectSetTheControls()
{
    const std::unique_ptr<frmMain> window = shownWindow();
    COMPARE_STATES(controlsOf(*window), Offline);
    setUp(*window, u"127.0.0.1"_s, freePort(), freePort());
    click(window->cmdConnect);
    COMPARE_STATES(controlsOf(*window), Online);
    QVERIFY(window->Winsock1->isBound());
    QCOMPARE(window->Winsock1->Protocol, 1);
    // The Online box only shows the state. It stays disabled even while connected, so a user
    // cannot tick it by hand.
    QVERIFY(!window->chkOnline->isEnabled());

    // Texts and what was received stay as they were.
    window->txtIn->setPlainText(u"kept"_s);
    // The front of a message without its end mark, as it would wait for the rest. Disconnect must
    // leave it in the buffer byte for byte.
    window->state.ReceiveBuffer = "\xFE" "waiting";
    click(window->cmdDisconnect);
    COMPARE_STATES(controlsOf(*window), Offline);
    QVERIFY(!window->Winsock1->isBound());
    QCOMPARE(BoxText(*window->txtIn), u"kept"_s);
    QCOMPARE(window->state.ReceiveBuffer, std::string("\xFE" "waiting"));
}

void TestLinkWindow::autoUpdateIsOnAfterEveryConnect()
{
    const std::unique_ptr<frmMain> window = shownWindow();
    setUp(*window, u"127.0.0.1"_s, freePort(), freePort());
    click(window->cmdConnect);
    click(window->chkUpdate); // the user stops the periodic sending
    QVERIFY(!window->chkUpdate->isChecked());
    QVERIFY(!window->timAutoupdate->isActive());
    // Stopping the periodic sending does not take the user offline: the text box can still be
    // typed in.
    QVERIFY(window->txtOut->isEnabled());

    click(window->cmdDisconnect); // leaves the timer off and the box unchecked and disabled
    COMPARE_STATES(controlsOf(*window), Offline);

    click(window->cmdConnect);
    // The user had cleared the box before disconnecting; Connect checks it again and starts the
    // timer rather than keeping the earlier choice.
    COMPARE_STATES(controlsOf(*window), Online);
    click(window->chkUpdate);
    click(window->chkUpdate); // and the user can resume it while Online
    QVERIFY(window->timAutoupdate->isActive());
}

void TestLinkWindow::settingsTakeEffectAtTheNextConnect()
{
    const std::unique_ptr<frmMain> window = shownWindow();
    RawPeer first{QHostAddress::LocalHost};
    RawPeer second{QHostAddress::LocalHost};
    setUp(*window, u"127.0.0.1"_s, first.port(), freePort());
    window->txtTimer->setText(u"20"_s);
    click(window->cmdConnect);
    QTRY_VERIFY_WITH_TIMEOUT(first.socket.hasPendingDatagrams(), 5000);

    window->txtRemotePort->setText(QString::number(second.port()));
    const quint16 listenAgain = freePort();
    window->txtBindPort->setText(QString::number(listenAgain));
    // What was sent before the edit is thrown away, so the next datagram seen here was probably
    // sent after the port box changed.
    while (first.socket.hasPendingDatagrams())
        first.socket.receiveDatagram();
    QTRY_VERIFY_WITH_TIMEOUT(first.socket.hasPendingDatagrams(), 5000); // still sending to the first port
    QVERIFY(!second.socket.hasPendingDatagrams());
    // The bound port is still the one from the click, although the box already names another.
    QVERIFY(window->Winsock1->localPort() != listenAgain);

    click(window->cmdDisconnect);
    // The second click reads the boxes again: sending moves to the second peer and the socket
    // listens on the new port.
    click(window->cmdConnect);
    QTRY_VERIFY_WITH_TIMEOUT(second.socket.hasPendingDatagrams(), 5000);
    QCOMPARE(window->Winsock1->localPort(), listenAgain);
}

void TestLinkWindow::connectSendsNothingAtTheClick()
{
    const std::unique_ptr<frmMain> window = shownWindow();
    RawPeer partner{QHostAddress::LocalHost};
    setUp(*window, u"127.0.0.1"_s, partner.port(), freePort());
    click(window->cmdConnect);
    // One round of events would deliver a datagram sent by the click itself; the first tick is a
    // whole interval away.
    QCoreApplication::processEvents();
    QVERIFY(!partner.socket.hasPendingDatagrams());
    QTRY_VERIFY_WITH_TIMEOUT(partner.socket.hasPendingDatagrams(), 5000); // the first tick, one interval later
    const QNetworkDatagram first = partner.socket.receiveDatagram();
    const std::optional<StateMessage> cut = CutStateMessage(first.data().toStdString());
    QVERIFY(cut);
    // The partner may have been there before the click: the first tick brings the whole text.
    QCOMPARE(cut->text, std::string());
    // The message takes up the whole datagram, so nothing else was sent along with it.
    QCOMPARE(qsizetype(cut->usedUp), first.data().size());
}

void TestLinkWindow::connectFailures_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("remotePort");
    QTest::addColumn<QString>("bindPort"); // "busy": a port another socket holds
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("cause");

    // The listen port of 0 in this row is not valid either, yet the message must name the port to
    // send to: that one is checked before the listen port. The address rows use the same pairing.
    QTest::newRow("remote port 0") << u"127.0.0.1"_s << u"0"_s << u"0"_s << u"Port to send to:"_s << u"not a port number"_s;
    QTest::newRow("remote port too big") << u"127.0.0.1"_s << u"65536"_s << u"0"_s << u"Port to send to:"_s
                                         << u"not a port number"_s;
    QTest::newRow("remote port not a number") << u"127.0.0.1"_s << u"20x0"_s << u"0"_s << u"Port to send to:"_s
                                              << u"not a port number"_s;
    QTest::newRow("remote port empty") << u"127.0.0.1"_s << QString() << u"0"_s << u"Port to send to:"_s
                                       << u"not a port number"_s;
    QTest::newRow("broken dotted address") << u"127.0.0.999"_s << u"2000"_s << u"0"_s << u"Partner's IP Address:"_s
                                           << u"not a valid IP address"_s;
    QTest::newRow("empty address") << QString() << u"2000"_s << u"0"_s << u"Partner's IP Address:"_s << u"empty"_s;
    QTest::newRow("listen port not a number") << u"127.0.0.1"_s << u"2000"_s << u"two"_s << u"Listen on port:"_s
                                              << u"not a port number"_s;
    QTest::newRow("listen port 0") << u"127.0.0.1"_s << u"2000"_s << u"0"_s << u"Listen on port:"_s
                                   << u"not a port number"_s;
    QTest::newRow("listen port in use") << u"127.0.0.1"_s << u"2000"_s << u"busy"_s << u"Listen on port:"_s
                                        << u"already in use"_s;
}

void TestLinkWindow::connectFailures()
{
    QFETCH(QString, address);
    QFETCH(QString, remotePort);
    QFETCH(QString, bindPort);
    QFETCH(QString, field);
    QFETCH(QString, cause);

    // Declared outside the if, because the port has to stay taken until the click has failed.
    QUdpSocket holder;
    if (bindPort == u"busy"_s) {
        // DontShareAddress keeps other sockets from binding the same port, so the window's attempt
        // has to fail.
        QVERIFY2(holder.bind(QHostAddress::Any, 0, QAbstractSocket::DontShareAddress), qPrintable(holder.errorString()));
        bindPort = QString::number(holder.localPort());
    }
    const std::unique_ptr<frmMain> window = shownWindow();
    window->txtAddress->setText(address);
    window->txtRemotePort->setText(remotePort);
    window->txtBindPort->setText(bindPort);
    click(window->cmdConnect);
    QTRY_VERIFY(window->cmdConnect->isEnabled()); // a host name fails once its lookup ends

    COMPARE_STATES(controlsOf(*window), Offline);
    QVERIFY(!window->Winsock1->isBound());
    QTest::keyClicks(window->txtOut, u"x"_s); // disabled: takes nothing, sends nothing
    QCOMPARE(BoxText(*window->txtOut), QString());

    auto* problem = window->findChild<QLabel*>(u"linkProblem"_s);
    QVERIFY(problem);
    QVERIFY(problem->isVisible());
    // The line has to name both the field and the cause, so the user knows which box to mend and
    // why.
    QVERIFY2(problem->text().contains(field) && problem->text().contains(cause), qPrintable(problem->text()));
    auto* box = window->findChild<QMessageBox*>(u"connectProblem"_s);
    QVERIFY(box);
    // The box is waited for, because it may not be on screen yet when the click returns.
    QTRY_VERIFY(box->isVisible());
    QVERIFY2(box->text().contains(field) && box->text().contains(cause), qPrintable(box->text()));
    box->close();

    // Mended, the same window connects, and the problem line goes.
    holder.close();
    // Fills in all three settings again, so each row ends with a connection that works, whichever
    // field was wrong before.
    setUp(*window, u"127.0.0.1"_s, freePort(), freePort());
    click(window->cmdConnect);
    COMPARE_STATES(controlsOf(*window), Online);
    QVERIFY2(!problem->text().contains(u"Cannot connect"_s), qPrintable(problem->text()));
}

// ---- the interval ----

void TestLinkWindow::intervalBeforeAnyEdit()
{
    const std::unique_ptr<frmMain> window = shownWindow();
    // The box reads 200 while the timer stands at its initial interval, and Connect starts it with
    // 250. The text becomes the interval only when it is edited.
    QCOMPARE(window->txtTimer->text(), u"200"_s);
    QCOMPARE(window->timAutoupdate->interval(), InitialTimerInterval);
    setUp(*window, u"127.0.0.1"_s, freePort(), freePort());
    click(window->cmdConnect);
    QCOMPARE(window->timAutoupdate->interval(), 250);
}

void TestLinkWindow::intervalFollowsEachKeystroke()
{
    const std::unique_ptr<frmMain> window = shownWindow();
    window->txtTimer->selectAll();
    QTest::keyClick(window->txtTimer, Qt::Key_Backspace);
    // An empty box gives 0 at once, without waiting for a valid number.
    QCOMPARE(window->timAutoupdate->interval(), 0);
    const int expected[] = {1, 15, 150};
    for (int i = 0; i < 3; ++i) {
        // Indexing the literal picks one character per step, so the box reads 1, 15 and then 150,
        // and the interval follows each of them.
        QTest::keyClick(window->txtTimer, "150"[i]);
        QCOMPARE(window->timAutoupdate->interval(), expected[i]);
    }
    QTest::keyClick(window->txtTimer, Qt::Key_Backspace);
    QCOMPARE(window->timAutoupdate->interval(), 15);
}

void TestLinkWindow::intervalFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("interval");
    QTest::newRow("the text it starts with") << u"200"_s << 200;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("no number") << u"fast"_s << 0;
    // The number at the front counts and what follows it is ignored, so "100ms" gives 100; "fast"
    // has no number in front and gives 0.
    QTest::newRow("unit behind") << u"100ms"_s << 100;
    // An exact half goes to the even neighbour: 12.5 to 12 and 13.5 to 14, while 12.6 is past the
    // half and gives 13.
    QTest::newRow("half to even, down") << u"12.5"_s << 12;
    QTest::newRow("half to even, up") << u"13.5"_s << 14;
    QTest::newRow("above half") << u"12.6"_s << 13;
    QTest::newRow("negative clamps to 0") << u"-40"_s << 0;
    QTest::newRow("largest") << u"65535"_s << 65535;
    QTest::newRow("above the range clamps") << u"65536"_s << 65535;
    // 1e20 does not fit a 32-bit integer, so the limit has to be applied before the value is
    // converted to one.
    QTest::newRow("beyond 32 bits clamps") << u"1e20"_s << 65535;
    QTest::newRow("far below clamps") << u"-1e20"_s << 0;
}

void TestLinkWindow::intervalFromText()
{
    QFETCH(QString, text);
    QFETCH(int, interval);
    const std::unique_ptr<frmMain> window = shownWindow();
    // Emptying the box first makes even the row "200" a real edit; the untouched starting text
    // would leave the initial interval in place.
    window->txtTimer->clear();
    QTest::keyClicks(window->txtTimer, text);
    QCOMPARE(window->timAutoupdate->interval(), interval);
}

void TestLinkWindow::zeroIntervalGivesNoTicks()
{
    const std::unique_ptr<frmMain> window = shownWindow();
    RawPeer partner{QHostAddress::LocalHost};
    setUp(*window, u"127.0.0.1"_s, partner.port(), freePort());
    click(window->cmdConnect);
    window->txtTimer->clear();
    QVERIFY(window->chkUpdate->isChecked());
    QVERIFY(!window->timAutoupdate->isActive()); // enabled, but an interval of 0 never fires
    // Letters give the number 0 just as an empty box does, so typing them must not start the
    // timer.
    QTest::keyClicks(window->txtTimer, u"abc"_s);
    QVERIFY(!window->timAutoupdate->isActive());

    window->txtTimer->setText(u"30"_s);
    // A usable interval starts the timer again without another click, because the update box
    // stayed checked throughout.
    QVERIFY(window->timAutoupdate->isActive());
    QSignalSpy ticks(window->timAutoupdate, &QTimer::timeout);
    QVERIFY(ticks.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(partner.socket.hasPendingDatagrams(), 5000);

    // While Offline the box sets the interval the next Connect uses, and runs nothing.
    click(window->cmdDisconnect);
    window->txtTimer->setText(u"40"_s);
    QVERIFY(!window->timAutoupdate->isActive());
    click(window->cmdConnect);
    // The 40 was typed while Offline, when no timer ran, and is in force as soon as Connect starts
    // it.
    QCOMPARE(window->timAutoupdate->interval(), 40);
    QVERIFY(window->timAutoupdate->isActive());
}

// ---- too long ----

void TestLinkWindow::textTooLongForOneDatagram()
{
    const std::unique_ptr<frmMain> window = shownWindow();
    RawPeer partner{QHostAddress::LocalHost};
    setUp(*window, u"127.0.0.1"_s, partner.port(), freePort());
    window->txtTimer->setText(u"0"_s); // no ticks: every datagram below comes from a text change
    click(window->cmdConnect);
    auto* problem = window->findChild<QLabel*>(u"linkProblem"_s);
    QVERIFY(problem);

    // 40,000 line breaks are 80,000 characters as sent.
    window->txtOut->setPlainText(QString(40000, u'\n'));
    QVERIFY(problem->isVisible());
    QVERIFY2(problem->text().contains(u"too long"_s), qPrintable(problem->text()));
    QTest::keyClicks(window->txtOut, u"z"_s); // still too long: still nothing goes out
    QVERIFY(problem->isVisible());

    window->txtOut->setPlainText(u"short"_s);
    QVERIFY2(!problem->text().contains(u"too long"_s), qPrintable(problem->text()));
    QTRY_VERIFY_WITH_TIMEOUT(partner.socket.hasPendingDatagrams(), 5000);
    const QNetworkDatagram datagram = partner.socket.receiveDatagram();
    const std::optional<StateMessage> cut = CutStateMessage(datagram.data().toStdString());
    QVERIFY(cut);
    QCOMPARE(cut->text, std::string("short")); // the first datagram is the first text that fits
    // Neither of the texts that were too long was kept for later: the one datagram read above is
    // all that was sent.
    QVERIFY(!partner.socket.hasPendingDatagrams());

    // With ticks on, a text too long still lets the pose go out with each tick.
    window->txtOut->setPlainText(QString(70000, u'x'));
    window->txtTimer->setText(u"20"_s);
    QTRY_VERIFY_WITH_TIMEOUT(partner.socket.hasPendingDatagrams(), 5000);
    const std::optional<StateMessage> tick = CutStateMessage(partner.socket.receiveDatagram().data().toStdString());
    QVERIFY(tick);
    // The tick puts the placeholder where the text would be, so the message fits and the partner
    // keeps the last text that did arrive.
    QCOMPARE(tick->text, std::string("*N/A*"));
}

// The windows are widgets, so this needs the full application object and not just the core one.
QTEST_MAIN(TestLinkWindow)
#include "tst_linkwindow.moc"
