// The socket stand-in: whole datagrams, one arrival each, both address families, the partner
// comparison, port texts, the loss hook, the datagram taker and ICMP refusals. Every case runs
// twice: on the system's socket read through its descriptor (Linux) and on the toolkit's.
#include <datagramsocket.h>

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

using namespace Qt::StringLiterals;

namespace {

// Binds DatagramSocket objects on loopback and trades datagrams with plain QUdpSocket peers, which
// show what was sent or received without relying on the class under test. The global table sets
// the socket kind through a static switch before each case. Datagrams come in through the event
// loop: DataArrival announces one, its handler fetches the bytes with GetData, and ArrivalsRead
// closes a batch, so checks after a send wait with the QTRY macros. freePort asks the system for
// an unused port and gives it back at once, so a caller has to bind the number soon, before
// something else gets it.
QString freePort()
{
    QUdpSocket probe;
    // Port 0 lets the system choose; localPort() below then tells which number it chose.
    probe.bind(QHostAddress::Any, 0);
    return QString::number(probe.localPort());
}

} // namespace

class TestDatagramSocket : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanupTestCase();
    void datagramsArriveWholeAndOneByOne_data();
    void datagramsArriveWholeAndOneByOne();
    void sameHost_data();
    void sameHost();
    void portFromText_data();
    void portFromText();
    void tooLongIsRefused();
    void lossHookDropsASeededShare();
    void aBacklogArrivesInBatchesEachClosedByArrivalsRead();
    void aRefusedSendDoesNotStopReading();
    void aRefusalIsReportedAndSendingGoesOn_data();
    void aRefusalIsReportedAndSendingGoesOn();
    void theTakerKeepsWhatItConsumesFromDataArrival();
    void aCloseInsideDataArrivalEndsTheBatch();
    void aPortInUseIsRefusedWithItsCause();
};

// Rows of initTestCase_data multiply the rows of each test: datagramsArriveWholeAndOneByOne has
// two addresses and so runs four times, twice per socket kind.
void TestDatagramSocket::initTestCase_data()
{
    QTest::addColumn<bool>("toolkitSocket");
    QTest::newRow("system socket") << false;
    QTest::newRow("toolkit socket") << true;
}

// Runs before every row of every test, so the switch is set before the test body creates its first
// DatagramSocket.
void TestDatagramSocket::init()
{
    QFETCH_GLOBAL(bool, toolkitSocket);
    DatagramSocket::useToolkitSocket(toolkitSocket);
}

// The last global row leaves the static switch on the toolkit's socket; this turns it back off.
void TestDatagramSocket::cleanupTestCase()
{
    DatagramSocket::useToolkitSocket(false);
}

void TestDatagramSocket::datagramsArriveWholeAndOneByOne_data()
{
    QTest::addColumn<QString>("from");
    QTest::newRow("IPv4") << u"127.0.0.1"_s;
    QTest::newRow("IPv6") << u"::1"_s;
}

void TestDatagramSocket::datagramsArriveWholeAndOneByOne()
{
    QFETCH(QString, from);
    DatagramSocket socket;
    QVERIFY2(socket.Bind(u"0"_s) == false, "port 0 names no port a partner could send to");
    const quint16 port = freePort().toUShort();
    QVERIFY2(socket.Bind(QString::number(port)), qPrintable(socket.errorString()));

    QList<QByteArray> received;
    QList<QHostAddress> senders;
    connect(&socket, &DatagramSocket::DataArrival, this, [&](std::int32_t bytes) {
        QByteArray data;
        socket.GetData(data);
        // On a mismatch QCOMPARE returns from the lambda only. The datagram is then not added to
        // the list, and the wait for the list's size fails as well.
        QCOMPARE(bytes, data.size());
        received << data;
        senders << socket.RemoteHostIP();
    });
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress(from), 0));
    // The sizes are the edges: the largest payload, none at all, one byte, and 1000 bytes of the
    // highest value. The empty one must still raise DataArrival, with a count of 0, or only three
    // entries would ever be received.
    const QList<QByteArray> sent = {QByteArray(MaxDatagramPayload, 'x'), QByteArray(), "a", QByteArray(1000, '\xFF')};
    for (const QByteArray& datagram : sent)
        QCOMPARE(peer.writeDatagram(datagram, QHostAddress(from), port), datagram.size());
    QTRY_COMPARE(received.size(), sent.size());
    QCOMPARE(received, sent);
    // IsSameHost is used in place of ==, because an IPv4 sender may be named in its plain or in
    // its IPv6-mapped form.
    for (const QHostAddress& sender : senders)
        QVERIFY2(IsSameHost(sender, QHostAddress(from)), qPrintable(sender.toString()));

    // Binding the same number again succeeds only if Close really released the port.
    socket.Close();
    QVERIFY(!socket.isBound());
    QVERIFY2(socket.Bind(QString::number(port)), "binds again after Close");
}

void TestDatagramSocket::aBacklogArrivesInBatchesEachClosedByArrivalsRead()
{
    DatagramSocket socket;
    const quint16 port = freePort().toUShort();
    QVERIFY2(socket.Bind(QString::number(port)), qPrintable(socket.errorString()));
    QString events; // "d" for a datagram, "|" for the end of a batch
    int total = 0;
    connect(&socket, &DatagramSocket::DataArrival, this, [&](std::int32_t) {
        events += u'd';
        ++total;
    });
    // Both handlers write into one string, so the order of the two signals is kept: "ddd|d|" means
    // a batch of three and then a batch of one.
    connect(&socket, &DatagramSocket::ArrivalsRead, this, [&] { events += u'|'; });

    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    constexpr int Sent = 200; // queued before the socket gets a turn, so they come as a backlog
    // Nothing in this loop runs the event loop, so the socket cannot read before all 200 datagrams
    // have been written.
    for (int i = 0; i < Sent; ++i)
        QCOMPARE(peer.writeDatagram(QByteArray::number(i), QHostAddress::LocalHost, port), qint64(QByteArray::number(i).size()));
    QTRY_COMPARE(total, Sent);
    // The end of a batch is signalled after its last datagram, so the total can reach 200 before
    // the closing "|" is there.
    QTRY_VERIFY(events.endsWith(u'|'));
    const QStringList batches = events.split(u'|', Qt::SkipEmptyParts);
    QVERIFY2(batches.size() >= 2, qPrintable(events)); // a flood never comes in one go
    // At most 64 datagrams may come in one batch, so 200 need at least four: three full ones hold
    // just 192.
    for (const QString& batch : batches)
        QVERIFY2(batch.size() <= 64, qPrintable(QString::number(batch.size())));
    // SkipEmptyParts above hides an empty batch between two others, so the unsplit string is
    // searched for one.
    QVERIFY(!events.contains(u"||"_s)); // no batch end without a datagram
}

void TestDatagramSocket::aRefusedSendDoesNotStopReading()
{
    DatagramSocket socket;
    const quint16 port = freePort().toUShort();
    QVERIFY2(socket.Bind(QString::number(port)), qPrintable(socket.errorString()));
    // Sent to a port nobody listens on: where the system reports the refusal, it comes back as
    // an error on the socket, which must not hold up the datagrams behind it.
    socket.RemoteHost = u"127.0.0.1"_s;
    // freePort has already let go of this number, so nothing is expected to be bound there and the
    // datagram is refused.
    socket.RemotePort = freePort().toInt();
    // The spy has to exist before the send, or a refusal reported early would go uncounted.
    QSignalSpy refusals(&socket, &DatagramSocket::PortUnreachable);
    QVERIFY(socket.SendData("nobody hears this"));
#ifdef __linux__
    // Waiting here makes sure the error has passed through the socket before the next datagram is
    // sent; otherwise the test could succeed without ever reading past one.
    QVERIFY2(refusals.wait(5000), "the refusal came back and was taken off the socket");
#endif

    QByteArray received;
    connect(&socket, &DatagramSocket::DataArrival, this, [&](std::int32_t) { socket.GetData(received); });
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    QCOMPARE(peer.writeDatagram("after the refusal", QHostAddress::LocalHost, port), qint64(17));
    QTRY_COMPARE(received, QByteArray("after the refusal"));
}

void TestDatagramSocket::aRefusalIsReportedAndSendingGoesOn_data()
{
    QTest::addColumn<QString>("to");
    QTest::newRow("IPv4") << u"127.0.0.1"_s;
    QTest::newRow("IPv6") << u"::1"_s;
}

void TestDatagramSocket::aRefusalIsReportedAndSendingGoesOn()
{
#ifndef __linux__
    QSKIP("only Linux reports ICMP errors to an unconnected UDP socket");
#endif
    QFETCH(QString, to);
    DatagramSocket socket;
    const quint16 port = freePort().toUShort();
    QVERIFY2(socket.Bind(QString::number(port)), qPrintable(socket.errorString()));
    // Both the spy and the DataArrival handler are in place before the first send, so whatever the
    // refusal triggers is recorded.
    QSignalSpy refusals(&socket, &DatagramSocket::PortUnreachable);
    QByteArray received;
    connect(&socket, &DatagramSocket::DataArrival, this, [&](std::int32_t) { socket.GetData(received); });

    socket.RemoteHost = to;
    socket.RemotePort = freePort().toInt();
    QVERIFY2(socket.SendData("nobody hears this"), qPrintable(socket.errorString()));
    // On loopback the refusal is back before the next send: that send must not fail for it.
    QVERIFY2(socket.SendData("nor this"), qPrintable(socket.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(!refusals.isEmpty(), 10000);
    const QList<QVariant> first = refusals.first();
    QVERIFY2(IsSameHost(first[0].value<QHostAddress>(), QHostAddress(to)), qPrintable(first[0].value<QHostAddress>().toString()));
    QCOMPARE(first[0].value<QHostAddress>().protocol(), QHostAddress(to).protocol()); // IPv4 in its plain form
    // The signal names the destination that refused, so its port is RemotePort and not the port
    // this socket is bound to.
    QCOMPARE(first[1].value<quint16>(), quint16(socket.RemotePort));

    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress(to), 0));
    QCOMPARE(peer.writeDatagram("after the refusal", QHostAddress(to), port), qint64(17));
    QTRY_COMPARE(received, QByteArray("after the refusal"));
    // After a refusal and an arrival, RemoteHostPort must name the sender of the datagram, not the
    // port that refused.
    QCOMPARE(socket.RemoteHostPort(), peer.localPort());
}

void TestDatagramSocket::theTakerKeepsWhatItConsumesFromDataArrival()
{
    DatagramSocket socket;
    const quint16 port = freePort().toUShort();
    QVERIFY2(socket.Bind(QString::number(port)), qPrintable(socket.errorString()));
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));

    QList<QByteArray> taken;
    QList<QByteArray> received;
    QList<quint16> takenFromPorts;
    QList<QHostAddress> takenFrom;
    // The taker sees a datagram before DataArrival does. Returning true uses it up; returning
    // false passes it on, so here only those starting with 'T' are kept back.
    socket.setDatagramTaker([&](const QByteArray& data, const QHostAddress& from, quint16 fromPort) {
        if (!data.startsWith('T'))
            return false;
        takenFrom << from;
        taken << data;
        takenFromPorts << fromPort;
        return true;
    });
    connect(&socket, &DatagramSocket::DataArrival, this, [&](std::int32_t bytes) {
        QByteArray data;
        socket.GetData(data);
        QCOMPARE(bytes, data.size());
        received << data;
    });
    // The list holds string literals, so the loop variable is a value: each literal is turned into
    // a QByteArray of its own.
    for (const QByteArray datagram : {"T1", "a", "T2", "b"})
        QCOMPARE(peer.writeDatagram(datagram, QHostAddress::LocalHost, port), datagram.size());
    // Each datagram should land in just one of the two lists, so the sizes add up to four. One
    // that landed in both would show in the exact comparisons that follow.
    QTRY_COMPARE(received.size() + taken.size(), 4);
    QCOMPARE(taken, QList<QByteArray>({"T1", "T2"}));
    QCOMPARE(received, QList<QByteArray>({"a", "b"}));
    QCOMPARE(takenFromPorts, QList<quint16>({peer.localPort(), peer.localPort()}));
    for (const QHostAddress& from : takenFrom)
        QVERIFY2(IsSameHost(from, QHostAddress::LocalHost), qPrintable(from.toString()));

    // An empty function removes the taker. "T3" has the prefix that was kept back before and must
    // now come through DataArrival as the third entry.
    socket.setDatagramTaker({});
    QCOMPARE(peer.writeDatagram("T3", QHostAddress::LocalHost, port), qint64(2));
    QTRY_COMPARE(received.size(), 3);
    QCOMPARE(received.last(), QByteArray("T3"));
}

// The mapped form stands on the left in one row and on the right in another, so the comparison has
// to work both ways round.
void TestDatagramSocket::sameHost_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("IPv4 and its mapped form") << u"127.0.0.1"_s << u"::ffff:127.0.0.1"_s << true;
    QTest::newRow("mapped form and IPv4") << u"::ffff:10.1.2.3"_s << u"10.1.2.3"_s << true;
    QTest::newRow("other IPv4") << u"127.0.0.1"_s << u"127.0.0.2"_s << false;
    QTest::newRow("mapped other") << u"::ffff:127.0.0.2"_s << u"127.0.0.1"_s << false;
    QTest::newRow("IPv6 loopback is not IPv4 loopback") << u"::1"_s << u"127.0.0.1"_s << false;
    // Two spellings of one address: the shortened form and one with some zero groups written out
    // are equal once parsed.
    QTest::newRow("IPv6") << u"::1"_s << u"0:0::1"_s << true;
}

void TestDatagramSocket::sameHost()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(IsSameHost(QHostAddress(a), QHostAddress(b)), same);
}

// Only 1 to 65535 in plain digits names a port, with blanks around it allowed. 65536 is the first
// value that 16 bits would wrap to 0, and 99999999999 does not fit 32 bits either, so the range
// must be checked before narrowing.
void TestDatagramSocket::portFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port"); // -1: names no port
    QTest::newRow("plain") << u"2000"_s << 2000;
    QTest::newRow("blanks around") << u" 2000 "_s << 2000;
    QTest::newRow("lowest") << u"1"_s << 1;
    QTest::newRow("highest") << u"65535"_s << 65535;
    QTest::newRow("leading zeros") << u"02000"_s << 2000;
    QTest::newRow("zero") << u"0"_s << -1;
    QTest::newRow("too big") << u"65536"_s << -1;
    QTest::newRow("far too big") << u"99999999999"_s << -1;
    QTest::newRow("negative") << u"-1"_s << -1;
    QTest::newRow("sign") << u"+2000"_s << -1;
    QTest::newRow("unit behind") << u"2000udp"_s << -1;
    QTest::newRow("fraction") << u"20.5"_s << -1;
    QTest::newRow("empty") << QString() << -1;
    // Arabic-Indic digits: Unicode counts them as digits, but a port text takes 0 to 9 only.
    QTest::newRow("other digits") << u"\u0662\u0660"_s << -1;
}

void TestDatagramSocket::portFromText()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    const std::optional<quint16> parsed = PortFromText(text);
    // No quint16 can be -1, so it can stand for "no port" and a wrongly accepted "0" would still
    // show as 0.
    QCOMPARE(parsed ? int(*parsed) : -1, port);
}

void TestDatagramSocket::tooLongIsRefused()
{
    DatagramSocket socket;
    QUdpSocket partner;
    QVERIFY(partner.bind(QHostAddress::LocalHost, 0));
    QVERIFY2(socket.Bind(freePort()), qPrintable(socket.errorString()));
    socket.RemoteHost = u"127.0.0.1"_s;
    socket.RemotePort = partner.localPort();
    // One byte over the limit is refused and the limit itself is sent straight afterwards, which
    // pins the bound and shows that a refusal leaves the socket usable.
    QVERIFY(!socket.SendData(QByteArray(MaxDatagramPayload + 1, 'x')));
    QVERIFY(socket.errorString().contains(u"datagram"_s));
    QVERIFY(socket.SendData(QByteArray(MaxDatagramPayload, 'x')));
    QTRY_VERIFY(partner.hasPendingDatagrams());
    QCOMPARE(partner.receiveDatagram().data().size(), MaxDatagramPayload);
}

void TestDatagramSocket::lossHookDropsASeededShare()
{
    // Each call starts with a new socket and a new seed. Comparing droppedCount before and after a
    // send tells the fate of that one datagram, so the result is a list of 400 true or false
    // values.
    const auto dropsOf = [](std::uint32_t seed) {
        DatagramSocket socket;
        socket.setSendLoss(25, seed);
        QUdpSocket sink;
        sink.bind(QHostAddress::LocalHost, 0);
        socket.Bind(freePort());
        socket.RemoteHost = u"127.0.0.1"_s;
        socket.RemotePort = sink.localPort();
        QList<bool> dropped;
        for (int i = 0; i < 400; ++i) {
            const std::uint64_t before = socket.droppedCount();
            socket.SendData("x");
            dropped << (socket.droppedCount() != before);
        }
        return dropped;
    };
    const QList<bool> first = dropsOf(7);
    QCOMPARE(dropsOf(7), first); // the same seed loses the same datagrams
    const auto lost = first.count(true);
    // A loss of 25 percent of 400 sends gives 100 on average with a standard deviation of about
    // 8.7, so 61 to 139 leaves room for any reasonable seed.
    QVERIFY2(lost > 60 && lost < 140, qPrintable(QString::number(lost)));

    // What the hook drops never leaves the socket; the rest all arrives, in order, and a last
    // datagram sent without loss comes right after them.
    DatagramSocket socket;
    // The same percentage and seed as in `first`, so first[i] foretells whether datagram i is
    // dropped.
    socket.setSendLoss(25, 7);
    QUdpSocket sink;
    QVERIFY(sink.bind(QHostAddress::LocalHost, 0));
    QVERIFY2(socket.Bind(freePort()), qPrintable(socket.errorString()));
    socket.RemoteHost = u"127.0.0.1"_s;
    socket.RemotePort = sink.localPort();
    // The loop runs one step past the list: datagram 400 is the extra one, and the loss is
    // switched off just before it.
    for (int i = 0; i <= first.size(); ++i) {
        if (i == first.size())
            socket.setSendLoss(0, 0);
        // A dropped datagram still counts as sent: SendData returns true, so the caller cannot
        // tell the loss from one on the network.
        QVERIFY(socket.SendData(QByteArray::number(i)));
        // A datagram marked as dropped is not waited for. If it did arrive, the sink would read it
        // in place of the next expected number and the comparison below would fail.
        if (i < first.size() && first[i])
            continue;
        QTRY_VERIFY_WITH_TIMEOUT(sink.hasPendingDatagrams(), 5000);
        QCOMPARE(sink.receiveDatagram().data(), QByteArray::number(i));
    }
    // Switching the loss off must not reset the counter, which still holds the drops of the first
    // 400 sends.
    QCOMPARE(socket.droppedCount(), std::uint64_t(lost));
}

void TestDatagramSocket::aCloseInsideDataArrivalEndsTheBatch()
{
    // Several datagrams wait, so they are read together; the handler of the first closes the
    // socket, and nothing of the batch may follow (nor touch what Close took down).
    DatagramSocket socket;
    const quint16 port = freePort().toUShort();
    QVERIFY2(socket.Bind(QString::number(port)), qPrintable(socket.errorString()));
    QList<QByteArray> received;
    int batchEnds = 0;
    connect(&socket, &DatagramSocket::DataArrival, this, [&](std::int32_t) {
        QByteArray data;
        socket.GetData(data);
        received << data;
        socket.Close();
    });
    connect(&socket, &DatagramSocket::ArrivalsRead, this, [&] { ++batchEnds; });
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    for (const QByteArray& datagram : {QByteArray("first"), QByteArray("second"), QByteArray("third")})
        QCOMPARE(peer.writeDatagram(datagram, QHostAddress::LocalHost, port), datagram.size());
    // ArrivalsRead still comes, and just once, for a batch that the handler cut short, so code
    // that waits for the end of a batch is not left hanging.
    QTRY_COMPARE(batchEnds, 1);
    QCOMPARE(received, QList<QByteArray>({"first"}));
    QVERIFY(!socket.isBound());

    // Bound again, the socket hears what comes next, and only that.
    QVERIFY2(socket.Bind(QString::number(port)), qPrintable(socket.errorString()));
    // The first handler closes the socket on every arrival, so it has to go before the new one is
    // connected; the ArrivalsRead handler stays.
    disconnect(&socket, &DatagramSocket::DataArrival, this, nullptr);
    connect(&socket, &DatagramSocket::DataArrival, this, [&](std::int32_t) {
        QByteArray data;
        socket.GetData(data);
        received << data;
    });
    QCOMPARE(peer.writeDatagram("after", QHostAddress::LocalHost, port), qint64(5));
    // "second" and "third" were waiting when the socket closed. Had they survived the new Bind,
    // they would stand between the two entries.
    QTRY_COMPARE(received, QList<QByteArray>({"first", "after"}));
}

void TestDatagramSocket::aPortInUseIsRefusedWithItsCause()
{
    DatagramSocket first;
    const QString port = freePort();
    QVERIFY2(first.Bind(port), qPrintable(first.errorString()));
    DatagramSocket second;
    QVERIFY(!second.Bind(port));
    QVERIFY2(second.errorString().contains(u"already in use"_s), qPrintable(second.errorString()));
    QVERIFY(!second.isBound());
    // The failed attempt must not disturb the socket that holds the port, and the one that failed
    // reports port 0.
    QCOMPARE(first.localPort(), port.toUShort());
    QCOMPARE(second.localPort(), quint16(0));
}

// No widgets are used, so a core application is enough; it still supplies the event loop that the
// sockets and the QTRY waits need.
QTEST_GUILESS_MAIN(TestDatagramSocket)
#include "tst_datagramsocket.moc"
