// The partner's presence as a user sees it: two windows on loopback, one arriving, leaving and
// coming back, with the title and the line over the view telling which.
#include "linktesting.h"
#include "stunresponder.h"

#include <ownaddresses.h>
#include <presencetext.h>

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

using namespace linktesting;
using namespace Qt::StringLiterals;

namespace {

QString presenceLine(frmMain& window)
{
    auto* line = window.findChild<QLabel*>(u"linkProblem"_s);
    return line && line->isVisible() ? line->text() : QString();
}

} // namespace

class TestPresenceWindow : public QObject {
    Q_OBJECT

private slots:
    void partnerArrivesLeavesAndComesBack()
    {
        WindowPair pair;
        setUp(*pair.a, u"127.0.0.1"_s, pair.portB, pair.portA);
        setUp(*pair.b, u"127.0.0.1"_s, pair.portA, pair.portB);
        QCOMPARE(pair.a->windowTitle(), u"Vellomir"_s);

        click(pair.a->cmdConnect);
        QCOMPARE(pair.a->windowTitle(), u"Vellomir \u2014 127.0.0.1 \u2014 waiting"_s);
        QVERIFY2(presenceLine(*pair.a).contains(u"nothing heard yet from 127.0.0.1:%1"_s.arg(pair.portB)),
                 qPrintable(presenceLine(*pair.a)));
#ifdef Q_OS_LINUX
        // Nothing listens on B's port yet, and this system says so.
        QTRY_COMPARE_WITH_TIMEOUT(pair.a->windowTitle(), u"Vellomir \u2014 127.0.0.1 \u2014 refused"_s, 5000);
        QVERIFY2(presenceLine(*pair.a).contains(u"nothing listens on 127.0.0.1:%1"_s.arg(pair.portB)),
                 qPrintable(presenceLine(*pair.a)));
#endif
        QTest::keyClicks(pair.a->txtOut, u"typed before you came"_s);

        // B arrives: each hears the other, and B gets what A typed before it came.
        click(pair.b->cmdConnect);
        QTRY_COMPARE_WITH_TIMEOUT(pair.a->windowTitle(), u"Vellomir \u2014 127.0.0.1 \u2014 here"_s, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(pair.b->windowTitle(), u"Vellomir \u2014 127.0.0.1 \u2014 here"_s, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(BoxText(*pair.b->txtIn), u"typed before you came"_s, 5000);
        QCOMPARE(presenceLine(*pair.a), u"Your partner is here"_s);

        // B stays a moment, and A learns the rhythm of its ticks from a few of them.
        QSignalSpy heardFromB(pair.a->Winsock1, &DatagramSocket::DataArrival);
        QTRY_VERIFY_WITH_TIMEOUT(heardFromB.count() >= 4, 5000);
        // B's window closes: nothing listens on its port any more (where the system says so),
        // and A's partner goes silent.
        pair.b.reset();
        QTRY_VERIFY_WITH_TIMEOUT(pair.a->windowTitle().contains(u"silent for"_s), 3000);
#ifdef Q_OS_LINUX
        QTRY_VERIFY_WITH_TIMEOUT(presenceLine(*pair.a).contains(u"nothing listens on"_s), 3000);
#endif
        QTest::keyClicks(pair.a->txtOut, u", and after"_s);

        // B starts again: it sees the whole text at once, not only what is typed from now on.
        pair.b = shownWindow();
        setUp(*pair.b, u"127.0.0.1"_s, pair.portA, pair.portB);
        click(pair.b->cmdConnect);
        QTRY_COMPARE_WITH_TIMEOUT(BoxText(*pair.b->txtIn), u"typed before you came, and after"_s, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(pair.a->windowTitle(), u"Vellomir \u2014 127.0.0.1 \u2014 here"_s, 5000);

        click(pair.a->cmdDisconnect);
        QCOMPARE(pair.a->windowTitle(), u"Vellomir"_s);
        QCOMPARE(presenceLine(*pair.a), QString());
    }

    // The words of each state, with and without a refusal from the partner's host. The clock
    // is driven: `ticks` messages 2 s apart without a text change (a rhythm), then one with,
    // then `after` ms of nothing, a refusal `refusedAgo` ms before the end (or none: -1).
    void wordsOfEachState_data()
    {
        QTest::addColumn<int>("ticks");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("refusedAgo");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("title");
        const QString from = u"203.0.113.20:4200"_s;
        QTest::newRow("waiting") << -1 << 0 << -1 << u"Waiting: nothing heard yet from "_s + from << u"waiting"_s;
        QTest::newRow("refused, never heard") << -1 << 0 << 500 << u"Refused: nothing listens on "_s + from << u"refused"_s;
        QTest::newRow("here") << 4 << 500 << -1 << u"Your partner is here"_s << u"here"_s;
        QTest::newRow("here, refused") << 4 << 500 << 100 << u"Partner here, but nothing listens on "_s + from << u"refused"_s;
        QTest::newRow("silent") << 4 << 6000 << -1 << u"Partner silent for 6 s"_s << u"silent for 6 s"_s;
        QTest::newRow("silent, refused") << 4 << 6000 << 500 << u"Partner silent for 6 s; nothing listens on "_s + from + u" now"_s << u"silent for 6 s"_s;
        QTest::newRow("quiet") << 0 << 9000 << -1 << u"Partner quiet: they send only while typing"_s << u"quiet"_s;
        QTest::newRow("quiet, refused") << 0 << 9000 << 500 << u"Partner quiet; nothing listens on "_s + from + u" now"_s << u"quiet"_s;
    }

    void wordsOfEachState()
    {
        QFETCH(int, ticks);
        QFETCH(int, after);
        QFETCH(int, refusedAgo);
        QFETCH(QString, line);
        QFETCH(QString, title);
        Presence presence;
        LinkClockMs now = 1000;
        presence.start(now);
        if (ticks >= 0) {
            for (int i = 0; i < ticks; ++i, now += 2000)
                presence.messageArrived(now, false);
            presence.messageArrived(now, true);
        }
        const LinkClockMs end = now + after;
        if (refusedAgo >= 0)
            presence.refused(end - refusedAgo);
        const PresenceWords words = DescribePresence(presence, end, u"203.0.113.20"_s, 4200);
        QCOMPARE(words.line, line);
        QCOMPARE(words.title, u"Vellomir \u2014 203.0.113.20 \u2014 "_s + title);
    }

    // A problem wins the line while it lasts; the presence comes back after it.
    void problemWinsTheLine()
    {
        WindowPair pair;
        QVERIFY(pair.connectBoth());
        QTRY_COMPARE_WITH_TIMEOUT(presenceLine(*pair.a), u"Your partner is here"_s, 5000);
        pair.a->txtOut->setPlainText(QString(70000, u'a'));
        QVERIFY2(presenceLine(*pair.a).contains(u"too long"_s), qPrintable(presenceLine(*pair.a)));
        pair.a->txtOut->setPlainText(u"short"_s);
        QCOMPARE(presenceLine(*pair.a), u"Your partner is here"_s);
    }

    // "Find my address" binds the listen port Offline, asks both servers from it, shows what
    // they saw, and Connect keeps that socket; a router that changes ports is called out.
    void findMyAddress_data()
    {
        QTest::addColumn<bool>("portChanges");
        QTest::newRow("one port for every destination") << false;
        QTest::newRow("a port per destination") << true;
    }

    void findMyAddress()
    {
        QFETCH(bool, portChanges);
        stuntesting::Responder first(stuntesting::Responder::Truthful);
        stuntesting::Responder second(portChanges ? stuntesting::Responder::OtherPort : stuntesting::Responder::Truthful);
        const std::unique_ptr<frmMain> window = shownWindow();
        window->setStunServers({first.name(), second.name()});
        const quint16 listen = freePort();
        setUp(*window, u"127.0.0.1"_s, freePort(), listen);

        click(window->cmdFindAddress);
        QCOMPARE(window->Winsock1->localPort(), listen);
        QTRY_VERIFY_WITH_TIMEOUT(window->cmdFindAddress->isEnabled(), 10000);
        const QString shown = window->txtPublicAddress->text();
        QVERIFY2(shown.startsWith(u"Public: 127.0.0.1:%1"_s.arg(listen)), qPrintable(shown));
        QCOMPARE(shown.contains(u"a direct link is unlikely"_s), portChanges);
        QCOMPARE(first.fromPort, listen);

        click(window->cmdConnect);
        QVERIFY(window->chkOnline->isChecked());
        QCOMPARE(window->Winsock1->localPort(), listen);
    }

    void findMyAddressWithoutAnAnswer()
    {
        stuntesting::Responder silent(stuntesting::Responder::Silent);
        const std::unique_ptr<frmMain> window = shownWindow();
        window->setStunServers({silent.name()});
        setUp(*window, u"127.0.0.1"_s, freePort(), freePort());
        click(window->cmdFindAddress);
        QTRY_VERIFY_WITH_TIMEOUT(window->cmdFindAddress->isEnabled(), 10000);
        QVERIFY2(window->txtPublicAddress->text().startsWith(u"No answer"_s), qPrintable(window->txtPublicAddress->text()));
    }

    void ownAddresses_data()
    {
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << QStringList{u"127.0.0.1"_s, u"::1"_s, u"fe80::1"_s} << u"none found"_s;
        QTest::newRow("LAN first, then global IPv6, each once")
            << QStringList{u"2001:db8::5"_s, u"127.0.0.1"_s, u"192.0.2.10"_s, u"::ffff:192.0.2.10"_s,
                           u"fd00::7"_s, u"169.254.3.4"_s, u"fe80::2%eth0"_s, u"2001:db8::5"_s}
            << u"192.0.2.10, fd00::7, 2001:db8::5"_s;
    }

    void ownAddresses()
    {
        QFETCH(QStringList, local);
        QFETCH(QString, shown);
        QList<QHostAddress> addresses;
        for (const QString& text : local)
            addresses << QHostAddress(text);
        QCOMPARE(DescribeAddresses(ReachableAddresses(addresses)), shown);
    }
};

QTEST_MAIN(TestPresenceWindow)
#include "tst_presencewindow.moc"
