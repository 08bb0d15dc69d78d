// One UDP datagram socket with the members the main window uses.
//
// Bound to all local addresses (IPv4 and IPv6 on one socket). Each arriving datagram raises
// DataArrival once and is handed over whole by GetData inside that signal. Datagrams are read
// in short batches so that a flood of them never keeps the event loop from timers and input;
// ArrivalsRead follows the last DataArrival of each batch. On Linux the socket is the system's
// own, read and written through its descriptor (several datagrams to one call, no read that
// only finds the socket empty); elsewhere it is the toolkit's QUdpSocket. A datagram taker, when set, sees
// every datagram first and keeps those it consumes (the STUN replies the link asked for) from
// DataArrival. Where the system reports it (Linux), an ICMP port unreachable for a datagram
// this socket sent raises PortUnreachable.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>

class QUdpSocket;

// The largest payload one UDP datagram can carry over IPv4 (65,535 minus the IPv4 and UDP
// headers); longer texts are refused before they reach the socket.
inline constexpr qsizetype MaxDatagramPayload = 65507;

// True when both name the same host, an IPv4 address and its IPv4-mapped IPv6 form alike
// (a dual-stack socket reports IPv4 senders as ::ffff:a.b.c.d).
bool IsSameHost(const QHostAddress& a, const QHostAddress& b);

// The address in its plain form: an IPv4-mapped IPv6 address (::ffff:a.b.c.d) as its IPv4
// address, any other as it is.
QHostAddress PlainAddress(const QHostAddress& address);

// The address and port as one text: a.b.c.d:port, or [v6]:port.
QString AddressAndPort(const QHostAddress& address, quint16 port);

// The port a text names: digits only (blanks around them allowed), 1 to 65,535.
std::optional<quint16> PortFromText(const QString& text);

// What a host text holds: an address written out (IPv4, IPv6, or IPv6 in brackets), a host name
// to look up, or neither (empty, or dotted digits that are no valid address: a typing error).
struct HostText {
    enum Kind { Literal, Name, Invalid } kind = Invalid;
    QHostAddress literal; // for Literal
    QString name;         // for Name: the text without blanks around it
    QString why;          // for Invalid: the cause, for a message
};
HostText ReadHostText(const QString& text);

// Why no partner can be at `address` (no host: 0.0.0.0 or ::; many hosts at once: a broadcast
// or multicast address, or the broadcast address of a network this computer is on); empty when
// it can be.
std::optional<QString> WhyNoPartnerAt(const QHostAddress& address);

// The address of a finished name lookup to send to: of those a partner can be at, the first
// IPv4 address, else the first. Empty when none can be.
std::optional<QHostAddress> PickHostAddress(const QList<QHostAddress>& found);

// The address a host text names: an IPv4 or IPv6 literal as it stands, otherwise the first
// address a name lookup gives (IPv4 preferred). A literal never triggers a lookup; a name
// blocks until the lookup ends. Empty with the cause in `why` when the text names no host.
std::optional<QHostAddress> ResolveHost(const QString& text, QString* why = nullptr);

class DatagramSocket : public QObject {
    Q_OBJECT

public:
    explicit DatagramSocket(QObject* parent = nullptr);
    ~DatagramSocket() override;

    std::int32_t Protocol = 0;   // 1: UDP, the only protocol this socket speaks
    QString RemoteHost;          // where SendData sends: a literal address or a host name
    std::int32_t RemotePort = 0;

    // Binds to the port that `localPort` names, on all local addresses. False on failure, with
    // the cause in errorString(); the socket is then closed.
    bool Bind(const QString& localPort);
    void Close();
    // Sends the bytes as one datagram to RemoteHost and RemotePort. False on failure, with the
    // cause in errorString(). RemoteHost is looked up once per change of its text.
    bool SendData(const QByteArray& data);
    // Hands over the datagram that raised DataArrival, whole.
    void GetData(QByteArray& data);
    // Where the datagram GetData handed over came from: address and port.
    QHostAddress RemoteHostIP() const { return lastSender_; }
    quint16 RemoteHostPort() const { return lastSenderPort_; }

    // Sends the bytes as one datagram to `to` and `port`, from this socket's own port, leaving
    // RemoteHost and RemotePort as they are (STUN requests travel this way). False on failure,
    // with the cause in errorString(). The loss hook does not apply.
    bool sendDatagramTo(const QByteArray& data, const QHostAddress& to, quint16 port);

    // Sees each arriving datagram before DataArrival would; when it returns true it has consumed
    // the datagram, which then raises no DataArrival. An empty function delivers everything.
    using DatagramTaker = std::function<bool(const QByteArray& data, const QHostAddress& from, quint16 fromPort)>;
    void setDatagramTaker(DatagramTaker taker);

    // The address RemoteHost names, looked up once per change of its text (see ResolveHost).
    // Empty with the cause in errorString() when it names no host.
    std::optional<QHostAddress> remoteAddress();
    // Takes `address` as what `host` names, looked up elsewhere (without blocking), so that
    // SendData does not look it up again while RemoteHost holds that text.
    void setResolvedAddress(const QString& host, const QHostAddress& address);

    // Test hook: sockets made from now on use the toolkit's QUdpSocket even where the system's
    // socket could be used directly, so that both ways are tested on one machine.
    static void useToolkitSocket(bool use);

    bool isBound() const;
    quint16 localPort() const;
    bool hasPendingDatagrams() const;
    QString errorString() const { return error_; }

    // Test hook: from now on, drop about `percent` of every hundred datagrams that SendData is
    // given, chosen by a generator seeded with `seed`, as a lossy network would. SendData still
    // reports success for a dropped datagram. 0 sends everything again.
    void setSendLoss(int percent, std::uint32_t seed);
    std::uint64_t droppedCount() const { return dropped_; }

signals:
    void DataArrival(std::int32_t bytesTotal);
    // The datagrams waiting at this turn of the event loop have all been handed over (or a
    // batch's share of a flood; the rest follow at a later turn): work that only the latest
    // datagram needs, such as laying out a text, is best done here once.
    void ArrivalsRead();
    // The host at `to` answered a datagram this socket sent to `port` with ICMP port unreachable:
    // nothing listens there. An IPv4 host is named in its IPv4 form.
    void PortUnreachable(const QHostAddress& to, quint16 port);

private:
    struct Refusal {
        QHostAddress to;
        quint16 port = 0;
    };

    struct Direct; // the system's socket, where it is used directly

    void readPending();
    void readToolkitSocket();
    void readDirect();
    // The datagram in pending_ from `sender`: to the taker, or out by DataArrival. True when
    // it went out by DataArrival.
    bool deliver(const QHostAddress& sender, quint16 senderPort);
    bool bindDirect(quint16 port);
    // Whether a datagram of `size` bytes can go out at all; the cause in error_ when not.
    bool canSend(qsizetype size);
    // Empties the socket's error queue (Linux keeps ICMP errors there once asked to, and they
    // take room in the receive buffer) and gives back the port unreachable ones.
    QList<Refusal> takeQueuedErrors();
    void reportRefusals(const QList<Refusal>& refusals);
    // One datagram out; a refusal queued by an earlier send may fail it once, so that one is
    // taken off the queue and the send tried again.
    bool writeOut(const QByteArray& data, const QHostAddress& to, quint16 port);

    QUdpSocket* socket_ = nullptr;
    std::unique_ptr<Direct> direct_;
    std::uint64_t closings_ = 0; // counts Close, so that a read loop notices a handler's Close
    QByteArray pending_;
    QHostAddress lastSender_;
    quint16 lastSenderPort_ = 0;
    DatagramTaker taker_;
    QString error_;
    QTimer resume_; // runs the next batch of a flood once the event loop has had its turn

    QString resolvedFor_;        // the RemoteHost text that resolved_ was looked up for
    QHostAddress resolved_;

    int lossPercent_ = 0;
    std::mt19937 lossDraw_;
    std::uint64_t dropped_ = 0;
};
