#include "datagramsocket.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QUdpSocket>

#include <algorithm>

#ifdef __linux__
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

// Datagrams read per turn of the event loop; the rest wait for the next turn, so that a flood
// cannot starve timers, painting and input.
constexpr int DatagramsPerTurn = 64;
// Room for the largest payload a UDP datagram can have over IPv4 or IPv6 (65,527 bytes; only
// IPv6 jumbograms are longer), so that a single read never cuts a datagram short.
constexpr qint64 ReadBufferSize = 65536;
// Errors taken off the socket's error queue per call; a longer queue keeps the socket signalled
// and is worked off at the next turn.
constexpr int ErrorsPerTurn = 64;
// Sends of one datagram: a refusal that came back for an earlier datagram fails the next send
// once, and the send is tried again.
constexpr int SendAttempts = 3;

// An unconnected UDP socket hears nothing of ICMP errors on Linux unless it asks to; with these
// options they are queued on the socket with the address they answer. The IPv4 option also
// covers IPv4 traffic on a dual-stack IPv6 socket.
void askForErrorReports(qintptr descriptor)
{
#ifdef __linux__
    if (descriptor < 0)
        return;
    const int on = 1;
    // Either may fail on a socket of one family only; the other still serves.
    ::setsockopt(int(descriptor), SOL_IP, IP_RECVERR, &on, sizeof on);
    ::setsockopt(int(descriptor), SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
#else
    (void)descriptor;
#endif
}

} // namespace

bool IsSameHost(const QHostAddress& a, const QHostAddress& b)
{
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

QHostAddress PlainAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

QString AddressAndPort(const QHostAddress& address, quint16 port)
{
    return address.protocol() == QAbstractSocket::IPv6Protocol
               ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(port)
               : QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

std::optional<quint16> PortFromText(const QString& text)
{
    const QString digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > 5)
        return std::nullopt;
    for (QChar c : digits)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const int port = digits.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

HostText ReadHostText(const QString& text)
{
    HostText read;
    const QString name = text.trimmed();
    if (name.isEmpty()) {
        read.why = QStringLiteral("the address is empty");
        return read;
    }
    if (read.literal.setAddress(name) ||
        (name.startsWith(u'[') && name.endsWith(u']') && read.literal.setAddress(name.mid(1, name.size() - 2)))) {
        read.kind = HostText::Literal;
        return read;
    }
    read.literal.clear();
    // A dotted text that is no valid address (1.2.3.999) is a typing error, not a host name.
    bool dotted = true;
    for (QChar c : name)
        dotted = dotted && (c.isDigit() || c == u'.');
    if (dotted) {
        read.why = QStringLiteral("\"%1\" is not a valid IP address").arg(name);
        return read;
    }
    read.kind = HostText::Name;
    read.name = name;
    return read;
}

std::optional<QString> WhyNoPartnerAt(const QHostAddress& address)
{
    const QHostAddress plain = PlainAddress(address);
    const bool isV4 = plain.protocol() == QAbstractSocket::IPv4Protocol;
    if (plain.isNull() || plain == QHostAddress::AnyIPv4 || plain == QHostAddress::AnyIPv6)
        return QStringLiteral("%1 names no host").arg(plain.toString());
    if (plain.isBroadcast())
        return QStringLiteral("%1 is the broadcast address, not one partner").arg(plain.toString());
    if (plain.isMulticast())
        return QStringLiteral("%1 is a multicast address, not one partner").arg(plain.toString());
    if (isV4) {
        for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
            for (const QNetworkAddressEntry& entry : interface.addressEntries())
                if (!entry.broadcast().isNull() && entry.broadcast() == plain)
                    return QStringLiteral("%1 is the broadcast address of the network %2/%3, not one partner")
                        .arg(plain.toString(), entry.ip().toString())
                        .arg(entry.prefixLength());
    }
    return std::nullopt;
}

std::optional<QHostAddress> PickHostAddress(const QList<QHostAddress>& found)
{
    std::optional<QHostAddress> first;
    for (const QHostAddress& address : found) {
        if (WhyNoPartnerAt(address))
            continue;
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
        if (!first)
            first = address;
    }
    return first;
}

std::optional<QHostAddress> ResolveHost(const QString& text, QString* why)
{
    const HostText read = ReadHostText(text);
    if (read.kind == HostText::Literal)
        return read.literal;
    if (read.kind == HostText::Invalid) {
        if (why)
            *why = read.why;
        return std::nullopt;
    }
    const QHostInfo info = QHostInfo::fromName(read.name);
    const std::optional<QHostAddress> picked = PickHostAddress(info.addresses());
    if (info.error() != QHostInfo::NoError || !picked) {
        if (why)
            *why = QStringLiteral("no host is named \"%1\" (%2)")
                       .arg(read.name, info.error() != QHostInfo::NoError ? info.errorString()
                                                                          : QStringLiteral("no address found"));
        return std::nullopt;
    }
    return picked;
}

DatagramSocket::DatagramSocket(QObject* parent)
    : QObject(parent)
    , socket_(new QUdpSocket(this))
{
    connect(socket_, &QUdpSocket::readyRead, this, &DatagramSocket::readPending);
    // A timer, not a posted call: the toolkit runs posted calls before timers, so a flood read
    // that way would still starve them.
    resume_.setSingleShot(true);
    resume_.setInterval(0);
    connect(&resume_, &QTimer::timeout, this, &DatagramSocket::readPending);
}

DatagramSocket::~DatagramSocket() = default;

bool DatagramSocket::Bind(const QString& localPort)
{
    error_.clear();
    const std::optional<quint16> port = PortFromText(localPort);
    if (!port) {
        error_ = QStringLiteral("\"%1\" is not a port number from 1 to 65535").arg(localPort.trimmed());
        return false;
    }
    if (socket_->state() != QAbstractSocket::UnconnectedState)
        socket_->close();
    // Not shared: a second copy on the same port must fail here rather than steal datagrams.
    if (!socket_->bind(QHostAddress::Any, *port, QAbstractSocket::DontShareAddress)) {
        error_ = socket_->error() == QAbstractSocket::AddressInUseError
                     ? QStringLiteral("port %1 is already in use").arg(*port)
                     : QStringLiteral("port %1 cannot be bound: %2").arg(*port).arg(socket_->errorString());
        socket_->close();
        return false;
    }
    askForErrorReports(socket_->socketDescriptor());
    return true;
}

void DatagramSocket::Close()
{
    resume_.stop();
    socket_->close();
    pending_.clear();
}

std::optional<QHostAddress> DatagramSocket::remoteAddress()
{
    if (resolvedFor_ != RemoteHost || resolved_.isNull()) {
        QString why;
        const std::optional<QHostAddress> address = ResolveHost(RemoteHost, &why);
        if (!address) {
            error_ = why;
            resolved_.clear();
            resolvedFor_.clear();
            return std::nullopt;
        }
        resolved_ = *address;
        resolvedFor_ = RemoteHost;
    }
    return resolved_;
}

void DatagramSocket::setResolvedAddress(const QString& host, const QHostAddress& address)
{
    resolvedFor_ = host;
    resolved_ = address;
}

bool DatagramSocket::canSend(qsizetype size)
{
    error_.clear();
    if (!isBound()) {
        error_ = QStringLiteral("the socket is not bound");
        return false;
    }
    if (size > MaxDatagramPayload) {
        error_ = QStringLiteral("%1 bytes do not fit one datagram (at most %2)").arg(size).arg(MaxDatagramPayload);
        return false;
    }
    return true;
}

bool DatagramSocket::SendData(const QByteArray& data)
{
    if (!canSend(data.size()))
        return false;
    if (RemotePort < 1 || RemotePort > 65535) {
        error_ = QStringLiteral("%1 is not a port number from 1 to 65535").arg(RemotePort);
        return false;
    }
    const std::optional<QHostAddress> to = remoteAddress();
    if (!to)
        return false;
    if (lossPercent_ > 0 && int(lossDraw_() % 100) < lossPercent_) {
        ++dropped_;
        return true;
    }
    return writeOut(data, *to, quint16(RemotePort));
}

bool DatagramSocket::sendDatagramTo(const QByteArray& data, const QHostAddress& to, quint16 port)
{
    if (!canSend(data.size()))
        return false;
    if (port == 0 || to.isNull()) {
        error_ = QStringLiteral("no address and port to send to");
        return false;
    }
    return writeOut(data, to, port);
}

bool DatagramSocket::writeOut(const QByteArray& data, const QHostAddress& to, quint16 port)
{
    for (int attempt = 0; attempt < SendAttempts; ++attempt) {
        if (socket_->writeDatagram(data, to, port) == data.size())
            return true;
        // The refusals found here are reported from the event loop, not from inside a send.
        const QList<Refusal> refusals = takeQueuedErrors();
        if (!refusals.isEmpty())
            QMetaObject::invokeMethod(this, [this, refusals] { reportRefusals(refusals); }, Qt::QueuedConnection);
    }
    error_ = socket_->errorString();
    return false;
}

void DatagramSocket::setDatagramTaker(DatagramTaker taker)
{
    taker_ = std::move(taker);
}

QList<DatagramSocket::Refusal> DatagramSocket::takeQueuedErrors()
{
    QList<Refusal> refusals;
#ifdef __linux__
    const qintptr descriptor = socket_->socketDescriptor();
    if (descriptor < 0)
        return refusals;
    for (int n = 0; n < ErrorsPerTurn; ++n) {
        sockaddr_storage destination{}; // where the refused datagram was going
        alignas(cmsghdr) char control[512];
        msghdr message{};
        message.msg_name = &destination;
        message.msg_namelen = sizeof destination;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(int(descriptor), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            if (errno == EINTR)
                continue;
            break; // EAGAIN: the queue is empty
        }
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            const bool isError = (header->cmsg_level == SOL_IP && header->cmsg_type == IP_RECVERR)
                                 || (header->cmsg_level == SOL_IPV6 && header->cmsg_type == IPV6_RECVERR);
            if (!isError || header->cmsg_len < CMSG_LEN(sizeof(sock_extended_err)))
                continue;
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(header), sizeof error);
            const bool fromIcmp = error.ee_origin == SO_EE_ORIGIN_ICMP || error.ee_origin == SO_EE_ORIGIN_ICMP6;
            if (!fromIcmp || error.ee_errno != ECONNREFUSED)
                continue;
            quint16 port = 0;
            if (destination.ss_family == AF_INET && message.msg_namelen >= sizeof(sockaddr_in))
                port = ntohs(reinterpret_cast<const sockaddr_in*>(&destination)->sin_port);
            else if (destination.ss_family == AF_INET6 && message.msg_namelen >= sizeof(sockaddr_in6))
                port = ntohs(reinterpret_cast<const sockaddr_in6*>(&destination)->sin6_port);
            else
                continue;
            refusals << Refusal{PlainAddress(QHostAddress(reinterpret_cast<const sockaddr*>(&destination))), port};
        }
    }
#endif
    return refusals;
}

void DatagramSocket::reportRefusals(const QList<Refusal>& refusals)
{
    for (const Refusal& refusal : refusals)
        emit PortUnreachable(refusal.to, refusal.port);
}

void DatagramSocket::GetData(QByteArray& data)
{
    data = pending_;
}

bool DatagramSocket::isBound() const
{
    return socket_->state() == QAbstractSocket::BoundState;
}

quint16 DatagramSocket::localPort() const
{
    return isBound() ? socket_->localPort() : 0;
}

bool DatagramSocket::hasPendingDatagrams() const
{
    return isBound() && socket_->hasPendingDatagrams();
}

void DatagramSocket::setSendLoss(int percent, std::uint32_t seed)
{
    lossPercent_ = std::clamp(percent, 0, 100);
    lossDraw_.seed(seed);
}

void DatagramSocket::readPending()
{
    // While paused, the datagrams stay unread: the toolkit then stops watching the socket
    // until they are read, and timers, painting and input get their turn.
    if (resume_.isActive())
        return;
    // Errors first: they hold no datagram, but they take room that datagrams need and keep
    // the socket signalled until they are taken.
    reportRefusals(takeQueuedErrors());
    int delivered = 0;
    bool drained = false;
    QHostAddress sender;
    quint16 senderPort = 0;
    for (int n = 0; n < DatagramsPerTurn && !drained; ++n) {
        // A handler may close the socket from inside DataArrival.
        if (!isBound())
            break;
        // One read a datagram, into a buffer that holds the largest one whole: asking for the
        // size first would cost the kernel two more calls per datagram. The buffer keeps its
        // room from one datagram to the next unless a handler kept a copy of the last.
        if (!pending_.isDetached())
            pending_ = QByteArray();
        pending_.resize(ReadBufferSize);
        const qint64 size = socket_->readDatagram(pending_.data(), ReadBufferSize, &sender, &senderPort);
        if (size < 0) {
            pending_.resize(0);
            // Nothing left to read; any other failure (such as an ICMP refusal of an earlier
            // send) holds no datagram and is used up by this read, and more may follow it.
            drained = socket_->error() == QAbstractSocket::TemporaryError;
            if (!drained)
                reportRefusals(takeQueuedErrors());
            continue;
        }
        pending_.resize(qsizetype(size));
        // A copy: the taker may replace itself (or be removed) while it runs.
        if (const DatagramTaker taker = taker_; taker && taker(pending_, sender, senderPort)) {
            pending_.resize(0);
            continue;
        }
        lastSender_ = sender;
        lastSenderPort_ = senderPort;
        ++delivered;
        emit DataArrival(std::int32_t(pending_.size()));
    }
    if (delivered > 0)
        emit ArrivalsRead();
    if (!drained && isBound() && socket_->hasPendingDatagrams())
        resume_.start();
}
