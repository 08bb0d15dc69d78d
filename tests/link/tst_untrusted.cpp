// What arrives from outside, or is typed in, cannot confuse the conversation: only the
// partner's own socket is the partner, addresses that can be no partner are refused at Connect,
// and a text too long to send is said to the writer whole.
#include "linktesting.h"

#include <QLabel>

using namespace linktesting;
using namespace Qt::StringLiterals;

class TestUntrusted : public QObject {
    Q_OBJECT

private slots:
    // Another process on the partner's host (another port) injects text, a pose and a start
    // mark it never finishes: none of it shows, and the partner's next message is intact.
    void anotherPortOfThePartnersHost()
    {
        const std::unique_ptr<frmMain> window = shownWindow();
        RawPeer partner{QHostAddress::LocalHost};
        RawPeer intruder{QHostAddress::LocalHost};
        const quint16 listen = freePort();
        setUp(*window, u"127.0.0.1"_s, partner.port(), listen);
        click(window->cmdConnect);
        QVERIFY(window->chkOnline->isChecked());

        QVERIFY(intruder.send(message("injected", 8, 99), listen, QHostAddress::LocalHost));
        QVERIFY(intruder.send("\xFE" "injected ", listen, QHostAddress::LocalHost));
        // Both have been read once a datagram sent after them has.
        QVERIFY(partner.send(message("hello", 5, 7), listen, QHostAddress::LocalHost));
        QTRY_COMPARE(BoxText(*window->txtIn), u"hello"_s);
        QCOMPARE(window->state.PartnerX, 7.0);
        QVERIFY(window->state.ReceiveBuffer.empty());
    }

    void addressesThatCanBeNoPartner_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("cause");
        QTest::newRow("any IPv4") << u"0.0.0.0"_s << u"names no host"_s;
        QTest::newRow("any IPv6") << u"::"_s << u"names no host"_s;
        QTest::newRow("any IPv4, mapped") << u"::ffff:0.0.0.0"_s << u"names no host"_s;
        QTest::newRow("broadcast") << u"255.255.255.255"_s << u"broadcast"_s;
        QTest::newRow("IPv4 multicast") << u"224.0.0.1"_s << u"multicast"_s;
        QTest::newRow("IPv6 multicast") << u"[ff02::1]"_s << u"multicast"_s;
    }

    void addressesThatCanBeNoPartner()
    {
        QFETCH(QString, address);
        QFETCH(QString, cause);
        const std::unique_ptr<frmMain> window = shownWindow();
        setUp(*window, address, freePort(), freePort());
        click(window->cmdConnect);
        QVERIFY(window->cmdConnect->isEnabled());
        QVERIFY(!window->chkOnline->isChecked());
        QVERIFY(!window->Winsock1->isBound());
        auto* line = window->findChild<QLabel*>(u"linkProblem"_s);
        QVERIFY2(line->text().contains(u"Partner's IP Address:"_s) && line->text().contains(cause),
                 qPrintable(line->text()));
        if (auto* box = window->findChild<QMessageBox*>(u"connectProblem"_s))
            box->close();
    }

    // What a name lookup gives: only addresses a partner can be at count.
    void pickFromALookup_data()
    {
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QString>("picked"); // empty: none
        QTest::newRow("IPv4 first") << QStringList{u"2001:db8::1"_s, u"192.0.2.7"_s} << u"192.0.2.7"_s;
        QTest::newRow("IPv6 when there is no IPv4") << QStringList{u"2001:db8::1"_s} << u"2001:db8::1"_s;
        QTest::newRow("what can be no partner is passed over")
            << QStringList{u"0.0.0.0"_s, u"224.0.0.9"_s, u"198.51.100.3"_s} << u"198.51.100.3"_s;
        QTest::newRow("nothing usable") << QStringList{u"0.0.0.0"_s, u"::"_s, u"255.255.255.255"_s} << QString();
    }

    void pickFromALookup()
    {
        QFETCH(QStringList, found);
        QFETCH(QString, picked);
        QList<QHostAddress> addresses;
        for (const QString& text : found)
            addresses << QHostAddress(text);
        const std::optional<QHostAddress> choice = PickHostAddress(addresses);
        QCOMPARE(choice ? choice->toString() : QString(), picked);
    }

    // Blanks around a port number are read the same way in both port boxes.
    void portsWithBlanks()
    {
        const std::unique_ptr<frmMain> window = shownWindow();
        RawPeer partner{QHostAddress::LocalHost};
        const quint16 listen = freePort();
        setUp(*window, u"127.0.0.1"_s, partner.port(), listen);
        window->txtRemotePort->setText(u" %1 "_s.arg(partner.port()));
        window->txtBindPort->setText(u" %1 "_s.arg(listen));
        click(window->cmdConnect);
        QVERIFY(window->chkOnline->isChecked());
        QCOMPARE(window->Winsock1->localPort(), listen);
        QCOMPARE(window->Winsock1->RemotePort, std::int32_t(partner.port()));
        QTRY_VERIFY_WITH_TIMEOUT(partner.socket.hasPendingDatagrams(), 5000);
    }

    // The format cannot tell the partner; the writer is told, in full, and the pose goes on.
    void tooLongIsSaidWhole()
    {
        const std::unique_ptr<frmMain> window = shownWindow();
        RawPeer partner{QHostAddress::LocalHost};
        setUp(*window, u"127.0.0.1"_s, partner.port(), freePort());
        click(window->cmdConnect);
        window->txtOut->setPlainText(QString(70000, u'a'));
        auto* line = window->findChild<QLabel*>(u"linkProblem"_s);
        QVERIFY2(line->text().contains(u"no longer sees your text"_s), qPrintable(line->text()));
        QVERIFY(line->wordWrap());
        QVERIFY2(line->height() >= line->heightForWidth(line->width()),
                 qPrintable(u"%1 px for %2 px of text"_s.arg(line->height()).arg(line->heightForWidth(line->width()))));
        QVERIFY(line->geometry().bottom() <= window->Lumvex->geometry().bottom());
        while (partner.socket.hasPendingDatagrams())
            partner.socket.receiveDatagram();
        QTRY_VERIFY_WITH_TIMEOUT(partner.socket.hasPendingDatagrams(), 5000); // the ticks go on
        const std::optional<StateMessage> tick = CutStateMessage(partner.socket.receiveDatagram().data().toStdString());
        QVERIFY(tick);
        QCOMPARE(tick->text, std::string(StateMessageNoText));
    }
};

QTEST_MAIN(TestUntrusted)
#include "tst_untrusted.moc"
