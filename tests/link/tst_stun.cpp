// STUN from the link's own socket: which replies the transactions take (only an answer to a
// pending request, from the server it went to), what the probe reports over loopback, and that
// nothing else on the socket is kept from DataArrival.
#include <statemessage.h>
#include <datagramsocket.h>
#include <stunprobe.h>

#include "loopbackname.h"
#include "stunresponder.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <cstring>
#include <random>

using namespace Qt::StringLiterals;
using namespace stuntesting;

// Exercises STUN in two layers: byte handling with no socket, and a live probe over loopback. In
// the first, StunTransactions makes a request, FakeServer turns its bytes into an answer, and
// takeReply judges the answer by content and sender. In the second, a StunProbe sends from a bound
// DatagramSocket to Responder objects and reports through its finished signal, while a DataArrival
// counter shows what the socket passed on. Rows for a table-driven test come from the function of
// the same name ending in _data. The metatype declarations let a type travel in a QVariant, as the
// signal spy and the test tables require.
Q_DECLARE_METATYPE(StunResult)

namespace {

// Binding to port 0 makes the system choose an unused port, which is then read back. The socket
// closes on return, so the number is not reserved and is best bound soon.
quint16 freePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// Who answers a server text in the probe table.
enum class Server { Truthful, OtherPort, Silent, NobodyListens, TruthfulByName, TruthfulOverIPv6 };

} // namespace

// The macro specialises a Qt template, so it has to stand outside the unnamed namespace that holds
// the enum.
Q_DECLARE_METATYPE(QList<Server>)

class TestStun : public QObject {
    Q_OBJECT

private slots:
    void aReplyGivesTheMapping_data();
    void aReplyGivesTheMapping();
    void onlyAnAnswerFromTheServerAskedIsTaken_data();
    void onlyAnAnswerFromTheServerAskedIsTaken();
    void anErrorReplyEndsTheTransaction();
    void pendingRequestsAreBounded();
    void serverTexts_data();
    void serverTexts();
    void theProbeOverLoopback_data();
    void theProbeOverLoopback();
    void aPartnerMessageWithTheCookieStillArrives();
};

void TestStun::aReplyGivesTheMapping_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("replyFrom");
    QTest::addColumn<QString>("mapped");
    QTest::addColumn<int>("mappedPort");
    QTest::newRow("IPv4") << u"192.0.2.1"_s << u"192.0.2.1"_s << u"203.0.113.7"_s << 40000;
    // A dual-stack socket reports an IPv4 sender as ::ffff:a.b.c.d, so one server must be
    // recognised in either notation, whichever of the two was used to ask. The mapped ports 1 and
    // 65535 of this row and the next are the ends of the usable range.
    QTest::newRow("reply from the mapped form") << u"192.0.2.1"_s << u"::ffff:192.0.2.1"_s << u"203.0.113.7"_s << 1;
    QTest::newRow("asked in the mapped form") << u"::ffff:192.0.2.1"_s << u"192.0.2.1"_s << u"198.51.100.9"_s << 65535;
    QTest::newRow("IPv6") << u"2001:db8::1"_s << u"2001:db8::1"_s << u"2001:db8::99"_s << 5;
}

void TestStun::aReplyGivesTheMapping()
{
    QFETCH(QString, server);
    QFETCH(QString, replyFrom);
    QFETCH(QString, mapped);
    QFETCH(int, mappedPort);
    StunTransactions transactions;
    FakeServer fake;
    const std::optional<StunTransactions::Request> request = transactions.request(QHostAddress(server), 3478);
    QVERIFY(request);
    // A STUN header is 20 bytes: type (2), length (2), cookie (4), transaction id (12). Hence the
    // cookie at offset 4 and the id at offset 8.
    QCOMPARE(request->bytes.mid(4, 4), QByteArray("\x21\x12\xA4\x42", 4)); // the magic cookie
    QCOMPARE(request->transactionId, request->bytes.mid(8, 12));
    const QByteArray replyBytes = fake.answer(request->bytes, QHostAddress(mapped), quint16(mappedPort));
    QVERIFY(!replyBytes.isEmpty());

    // Two results are nested here: the optional tells whether the datagram was taken as a reply at
    // all, and ok() whether that reply brought a mapping. An error reply has the first without the
    // second.
    const std::optional<StunReply> reply = transactions.takeReply(replyBytes, QHostAddress(replyFrom), 3478);
    QVERIFY(reply);
    QVERIFY2(reply->ok(), qPrintable(reply->error));
    QCOMPARE(reply->mappedAddress, QHostAddress(mapped));
    QCOMPARE(reply->mappedPort, quint16(mappedPort));
    QCOMPARE(reply->transactionId, request->transactionId);
    // Taking a reply removes its request, so the slot is free again.
    QCOMPARE(transactions.pendingCount(), 0);
}

namespace {
// Ways in which a datagram may depart from the genuine reply: in its bytes, in its sender, or in
// what the transaction table still holds. Each row applies one of them, so a refusal has a single
// cause.
enum class Change {
    None, FromMappedForm, OtherTransactionId, OtherAddress, OtherPort, NonePending, SecondCopy, Truncated,
    HeaderOnly, LengthTooLong, RandomAfterCookie, RandomAttributes, NoCookie, ARequest, StateMessageStart, Empty
};
}
Q_DECLARE_METATYPE(Change)

void TestStun::onlyAnAnswerFromTheServerAskedIsTaken_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("taken");
    QTest::newRow("as sent") << Change::None << true;
    QTest::newRow("from the mapped form of the address") << Change::FromMappedForm << true;
    QTest::newRow("another transaction id") << Change::OtherTransactionId << false;
    QTest::newRow("from another address") << Change::OtherAddress << false;
    QTest::newRow("from another port") << Change::OtherPort << false;
    QTest::newRow("no request pending") << Change::NonePending << false;
    QTest::newRow("second copy of an answered reply") << Change::SecondCopy << false;
    QTest::newRow("truncated") << Change::Truncated << false;
    QTest::newRow("header only") << Change::HeaderOnly << false;
    QTest::newRow("length field too long") << Change::LengthTooLong << false;
    QTest::newRow("random bytes after the cookie") << Change::RandomAfterCookie << false;
    QTest::newRow("random attributes behind the right id") << Change::RandomAttributes << false;
    QTest::newRow("no magic cookie") << Change::NoCookie << false;
    QTest::newRow("a request, not a reply") << Change::ARequest << false;
    QTest::newRow("begins with a state message's start mark") << Change::StateMessageStart << false;
    QTest::newRow("empty") << Change::Empty << false;
}

void TestStun::onlyAnAnswerFromTheServerAskedIsTaken()
{
    QFETCH(Change, change);
    QFETCH(bool, taken);
    const QHostAddress server(u"192.0.2.1"_s);
    constexpr quint16 Port = 3478;
    StunTransactions transactions;
    FakeServer fake;
    const std::optional<StunTransactions::Request> request = transactions.request(server, Port);
    QVERIFY(request);
    const QByteArray genuine = fake.answer(request->bytes, QHostAddress(u"203.0.113.7"_s), 40000);
    // More than a bare header is needed, since the cases below cut off or overwrite the attributes
    // that start at offset 20.
    QVERIFY(genuine.size() > 20);

    QByteArray bytes = genuine;
    QHostAddress from = server;
    quint16 fromPort = Port;
    StunTransactions nonePending;
    StunTransactions* taker = &transactions;
    // A fixed seed gives the same bytes on each run, so a failing row can be repeated.
    std::mt19937 draw(20240611);
    switch (change) {
    case Change::None: break;
    case Change::FromMappedForm: from = QHostAddress(u"::ffff:192.0.2.1"_s); break;
    // Byte 19 is the last of the transaction id (8 to 19); flipping its lowest bit gives the
    // nearest possible wrong id.
    case Change::OtherTransactionId: bytes[19] = char(bytes[19] ^ 1); break;
    case Change::OtherAddress: from = QHostAddress(u"192.0.2.2"_s); break;
    case Change::OtherPort: fromPort = Port + 1; break;
    // A second table that has sent nothing gets the untouched reply, so bytes and sender are right
    // and only the request is absent.
    case Change::NonePending: taker = &nonePending; break;
    // The first copy is taken here and uses up the request; the identical one passed below then
    // has nothing to match.
    case Change::SecondCopy: QVERIFY(transactions.takeReply(genuine, from, fromPort)); break;
    // The length field still counts the four bytes removed here, so it no longer agrees with the
    // datagram's size.
    case Change::Truncated: bytes.chop(4); break;
    case Change::HeaderOnly: bytes.truncate(20); break;
    // Byte 3 is the low byte of the big-endian length field. Adding 4 keeps the length a multiple
    // of four, as STUN demands, but claims more than was received.
    case Change::LengthTooLong: bytes[3] = char(bytes[3] + 4); break;
    // Type, length and cookie survive, while the transaction id and the attributes become noise.
    case Change::RandomAfterCookie:
        for (qsizetype i = 8; i < bytes.size(); ++i)
            bytes[i] = char(draw());
        break;
    // Starting at 20 leaves the whole header intact, id included, so the id alone must not be
    // enough to accept a reply.
    case Change::RandomAttributes:
        for (qsizetype i = 20; i < bytes.size(); ++i)
            bytes[i] = char(draw());
        break;
    case Change::NoCookie: bytes[4] = char(bytes[4] ^ 0xFF); break;
    // Type 0x0001 is a Binding request, whereas a success response to it is 0x0101. Cookie and id
    // still match.
    case Change::ARequest: bytes[0] = 0; bytes[1] = 1; break;
    // The rest stays a genuine reply, so the first byte alone has to decide that this belongs to
    // the link's own messages.
    case Change::StateMessageStart: bytes[0] = StateMessageStartMark; break;
    case Change::Empty: bytes.clear(); break;
    }
    const std::optional<StunReply> reply = taker->takeReply(bytes, from, fromPort);
    QCOMPARE(bool(reply), taken);
    if (taken) {
        QVERIFY2(reply->ok(), qPrintable(reply->error));
        QCOMPARE(reply->mappedAddress, QHostAddress(u"203.0.113.7"_s));
        return;
    }
    // What was left alone did not use up the request: the real reply is still taken.
    if (change != Change::NonePending && change != Change::SecondCopy) {
        // The two changes left out cannot be checked this way: one asked a different table, the
        // other had already spent its request.
        QCOMPARE(transactions.pendingCount(), 1);
        QVERIFY(transactions.takeReply(genuine, server, Port));
    }
}

void TestStun::anErrorReplyEndsTheTransaction()
{
    StunTransactions transactions;
    FakeServer fake;
    const QHostAddress server(u"192.0.2.1"_s);
    const std::optional<StunTransactions::Request> request = transactions.request(server, 3478);
    QVERIFY(request);
    // A refusal from the right server is still an answer: it is taken, ends the request and
    // carries the cause in its error text, here with the numeric code 400 of a bad request.
    const std::optional<StunReply> reply = transactions.takeReply(fake.refuse(request->bytes, STUN_ERROR_BAD_REQUEST), server, 3478);
    QVERIFY(reply);
    QVERIFY(!reply->ok());
    QVERIFY2(reply->error.contains(u"400"_s), qPrintable(reply->error));
    QCOMPARE(transactions.pendingCount(), 0);
}

void TestStun::pendingRequestsAreBounded()
{
    StunTransactions transactions;
    const QHostAddress server(u"192.0.2.1"_s);
    QList<QByteArray> ids;
    // Fills the table to its limit; the ids must differ, because the id is what ties a reply to
    // its request.
    for (int i = 0; i < StunTransactions::MaxPending; ++i) {
        const std::optional<StunTransactions::Request> request = transactions.request(server, 3478);
        QVERIFY(request);
        QVERIFY(!ids.contains(request->transactionId));
        ids << request->transactionId;
    }
    // A full table gives no request. Forgetting a single id is enough to make room for the next
    // one.
    QVERIFY(!transactions.request(server, 3478));
    transactions.forget(ids.first());
    QVERIFY(transactions.request(server, 3478));
    transactions.forgetAll();
    QCOMPARE(transactions.pendingCount(), 0);
    // libnice's own table of sent requests was emptied too: it would refuse new ones when full.
    for (int i = 0; i < 300; ++i) {
        // One request is pending per round, so the table's own bound is not what is tested here; a
        // refusal would point to ids left behind in libnice.
        QVERIFY(transactions.request(server, 3478));
        transactions.forgetAll();
    }
}

void TestStun::serverTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host"); // empty: no server
    QTest::addColumn<int>("port");
    QTest::newRow("name and port") << u"stun.example.net:19302"_s << u"stun.example.net"_s << 19302;
    // Without a port the STUN default, 3478, is filled in.
    QTest::newRow("name") << u"stun.example.net"_s << u"stun.example.net"_s << 3478;
    QTest::newRow("blanks around") << u" stun.example.net:1 "_s << u"stun.example.net"_s << 1;
    QTest::newRow("IPv4 and port") << u"192.0.2.1:3478"_s << u"192.0.2.1"_s << 3478;
    QTest::newRow("bracketed IPv6 and port") << u"[2001:db8::1]:5349"_s << u"2001:db8::1"_s << 5349;
    QTest::newRow("bracketed IPv6") << u"[2001:db8::1]"_s << u"2001:db8::1"_s << 3478;
    // Unbracketed text with several colons is read as one IPv6 address, so the final 1 belongs to
    // the address and the port is the default. Giving a port with IPv6 takes brackets.
    QTest::newRow("bare IPv6") << u"2001:db8::1"_s << u"2001:db8::1"_s << 3478;
    QTest::newRow("empty") << QString() << QString() << 0;
    QTest::newRow("port zero") << u"stun.example.net:0"_s << QString() << 0;
    // 65536 is one more than 16 bits hold and would become 0 if it were narrowed before the range
    // check.
    QTest::newRow("port too big") << u"stun.example.net:65536"_s << QString() << 0;
    QTest::newRow("colon without port") << u"stun.example.net:"_s << QString() << 0;
    QTest::newRow("port without host") << u":3478"_s << QString() << 0;
    QTest::newRow("unclosed bracket") << u"[2001:db8::1"_s << QString() << 0;
    QTest::newRow("junk after bracket") << u"[2001:db8::1]x"_s << QString() << 0;
    // Brackets are for IPv6 addresses only; a name inside them is refused even with a valid port.
    QTest::newRow("name in brackets") << u"[stun.example.net]:1"_s << QString() << 0;
    QTest::newRow("colons but no IPv6") << u"a:b:c"_s << QString() << 0;
}

void TestStun::serverTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QString why;
    const std::optional<StunServerName> name = ParseStunServer(text, &why);
    // An empty host column stands for a refusal. The parser must then give a reason, and the port
    // column is not looked at.
    QCOMPARE(bool(name), !host.isEmpty());
    if (!name) {
        QVERIFY(!why.isEmpty());
        return;
    }
    QCOMPARE(name->host, host);
    QCOMPARE(int(name->port), port);
}

void TestStun::theProbeOverLoopback_data()
{
    QTest::addColumn<QList<Server>>("servers");
    QTest::addColumn<bool>("varies");
    QTest::newRow("one server") << QList<Server>{Server::Truthful} << false;
    QTest::newRow("two servers agree") << QList<Server>{Server::Truthful, Server::Truthful} << false;
    // The second responder reports a port one higher than the real one, which looks like a NAT
    // that maps each destination differently.
    QTest::newRow("two servers differ") << QList<Server>{Server::Truthful, Server::OtherPort} << true;
    QTest::newRow("named server") << QList<Server>{Server::TruthfulByName} << false;
    // The IPv6 mapping cannot be compared with the IPv4 one.
    QTest::newRow("IPv6 and IPv4 servers") << QList<Server>{Server::TruthfulOverIPv6, Server::Truthful} << false;
    // Only one answer arrives, so there is nothing to compare it with and no variation is
    // reported.
    QTest::newRow("silent server") << QList<Server>{Server::Silent, Server::Truthful} << false;
    QTest::newRow("nobody listens") << QList<Server>{Server::NobodyListens} << false;
}

void TestStun::theProbeOverLoopback()
{
    QFETCH(QList<Server>, servers);
    QFETCH(bool, varies);
    // On a machine where localhost does not lead to loopback, the named-server row is skipped
    // rather than failed; the other rows do not depend on name lookup.
    if (servers.contains(Server::TruthfulByName))
        if (const std::optional<QString> why = linktesting::whyNotALoopbackName(QStringLiteral("localhost")))
            QSKIP(qPrintable(*why + QStringLiteral(": the named-server row needs it to name this machine")));
    DatagramSocket socket;
    QVERIFY2(socket.Bind(QString::number(freePort())), qPrintable(socket.errorString()));
    int arrivals = 0;
    // Connected before the probe starts, so that a STUN reply slipping through to the receiver at
    // any point is counted.
    connect(&socket, &DatagramSocket::DataArrival, this, [&](std::int32_t) { ++arrivals; });

    // Both lists get one entry per server, in the same order, so an index into servers also fits
    // responders, names and the answers. A server that nobody runs has a null responder, which
    // must not be dereferenced.
    std::vector<std::unique_ptr<Responder>> responders;
    QStringList names;
    for (Server server : servers) {
        switch (server) {
        case Server::NobodyListens:
            responders.push_back(nullptr);
            // The port was free a moment ago, so nothing should be bound there and the system can
            // report the datagram as refused.
            names << u"127.0.0.1:%1"_s.arg(freePort());
            break;
        case Server::TruthfulByName:
            responders.push_back(std::make_unique<Responder>(Responder::Truthful));
            names << u"localhost:%1"_s.arg(responders.back()->socket.localPort());
            break;
        case Server::TruthfulOverIPv6:
            responders.push_back(std::make_unique<Responder>(Responder::Truthful, QHostAddress(QHostAddress::LocalHostIPv6)));
            names << responders.back()->name();
            break;
        default:
            responders.push_back(std::make_unique<Responder>(server == Server::Silent      ? Responder::Silent
                                                             : server == Server::OtherPort ? Responder::OtherPort
                                                                                           : Responder::Truthful));
            names << responders.back()->name();
        }
    }

    StunProbe probe(socket);
    QSignalSpy finished(&probe, &StunProbe::finished);
    constexpr int TimeoutMs = 2000; // sends at 0, 0.5 and 1.5 s to a silent server
    probe.start(names, TimeoutMs);
    QVERIFY(probe.isRunning());
    QCOMPARE(finished.count(), 0); // never from inside start()
    // The count of 0 checked above matters here: wait() looks for a new emission, so a signal sent
    // from inside start() would be missed. The extra ten seconds are slack for a slow machine.
    QVERIFY(finished.wait(TimeoutMs + 10000));
    QVERIFY(!probe.isRunning());
    const auto result = finished.first().first().value<StunResult>();

    // Failed servers get an answer too, and the order is that of the names given, not that in
    // which replies came in.
    QCOMPARE(result.answers.size(), servers.size());
    for (qsizetype i = 0; i < servers.size(); ++i) {
        const StunAnswer& answer = result.answers[i];
        QCOMPARE(answer.server, names[i]);
        switch (servers[i]) {
        case Server::Truthful:
        case Server::TruthfulByName:
        case Server::TruthfulOverIPv6:
        case Server::OtherPort:
            QVERIFY2(answer.ok(), qPrintable(answer.error));
            QCOMPARE(answer.mappedAddress, QHostAddress(servers[i] == Server::TruthfulOverIPv6 ? QHostAddress::LocalHostIPv6
                                                                                             : QHostAddress::LocalHost));
            // The responder sees the socket's real port because loopback translates nothing. With
            // local port 50000 a truthful server gives 50000 and the other kind 50001.
            QCOMPARE(answer.mappedPort, quint16(socket.localPort() + (servers[i] == Server::OtherPort ? 1 : 0)));
            // Sent from the link's own socket, the one the partner's datagrams use.
            QCOMPARE(responders[i]->fromPort, socket.localPort());
            break;
        case Server::Silent:
            QVERIFY(!answer.ok());
            QVERIFY2(answer.error.contains(u"no answer"_s), qPrintable(answer.error));
            // Retransmitted, each time the same transaction.
            QVERIFY2(responders[i]->requests.size() >= 2, qPrintable(QString::number(responders[i]->requests.size())));
            // All recorded requests equal the first one, byte for byte, and so share its
            // transaction id; a late reply to an earlier send would still match.
            QCOMPARE(responders[i]->requests.count(responders[i]->requests.first()), responders[i]->requests.size());
            break;
        case Server::NobodyListens:
            QVERIFY(!answer.ok());
            QVERIFY2(answer.error.contains(u"refused"_s), qPrintable(answer.error));
            break;
        }
    }
    QCOMPARE(result.mappingVariesByDestination, varies);
    // The row with nobody listening is the only one without a working server; the silent server is
    // paired with a truthful one.
    QCOMPARE(result.anyOk(), servers != QList<Server>{Server::NobodyListens});
    QCOMPARE(arrivals, 0); // the replies never reached the receiver

    // Once the probe is done, the socket delivers everything again.
    QUdpSocket partner;
    QVERIFY(partner.bind(QHostAddress::LocalHost, 0));
    partner.writeDatagram("hello", QHostAddress::LocalHost, socket.localPort());
    QTRY_COMPARE(arrivals, 1);
}

void TestStun::aPartnerMessageWithTheCookieStillArrives()
{
    // The partner is the server here, so that address, port and transaction id all match a
    // pending request: only the message's own first byte tells it from a reply.
    DatagramSocket socket;
    QVERIFY2(socket.Bind(QString::number(freePort())), qPrintable(socket.errorString()));
    Responder partner(Responder::Silent);
    StunProbe probe(socket);
    // The timeout is long so that the request is still pending when the look-alike message
    // arrives. A silent responder only records what it gets, so nothing else ends the transaction.
    probe.start({partner.name()}, 10000);
    QTRY_VERIFY(!partner.requests.isEmpty());
    const QByteArray transactionId = partner.requests.first().mid(8, 12);

    // The message puts one byte before its text, so "abc" fills offsets 1 to 3, the cookie lands
    // on 4 to 7 and the id on 8 to 19, just where a STUN header has them.
    std::string text = "abc\x21\x12\xA4\x42";
    text += transactionId.toStdString();
    text += " and more";
    const std::string message = BuildStateMessage(text, 3, 1.5f, 2.5f, 3.5f, 90);
    // Guards that layout: if the text began elsewhere, the message would no longer resemble a
    // reply and the test would prove nothing.
    QCOMPARE(message.substr(4, 4), std::string("\x21\x12\xA4\x42"));
    QList<QByteArray> received;
    connect(&socket, &DatagramSocket::DataArrival, this, [&](std::int32_t) {
        QByteArray data;
        socket.GetData(data);
        received << data;
    });
    const QByteArray datagram = QByteArray::fromStdString(message);
    QCOMPARE(partner.socket.writeDatagram(datagram, QHostAddress::LocalHost, socket.localPort()), datagram.size());
    QTRY_COMPARE(received.size(), 1);
    // The message must come through unchanged, not merely be announced.
    QCOMPARE(received.first(), datagram);
    QVERIFY(probe.isRunning()); // and the request is still waiting for its answer
}

// Sockets, timers and signals need an application object with an event loop, but no display.
QTEST_GUILESS_MAIN(TestStun)
#include "tst_stun.moc"
