#include "datagramsocket.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QUdpSocket>

#include <algorithm>
#include <array>

#ifdef __linux__
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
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

bool toolkitSocketWanted = false;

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

#ifdef __linux__
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Where a datagram goes, in the form the socket's family takes: an IPv4 address as an
// IPv4-mapped one on a dual-stack socket. False when the socket cannot reach that address.
bool toSystemAddress(const QHostAddress& address, quint16 port, int family, sockaddr_storage& to, socklen_t& length)
{
    to = {};
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (family == AF_INET) {
        if (!isV4)
            return false;
        auto& a = reinterpret_cast<sockaddr_in&>(to);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(v4);
        length = sizeof a;
        return true;
    }
    auto& a = reinterpret_cast<sockaddr_in6&>(to);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    if (isV4) {
        a.sin6_addr.s6_addr[10] = 0xff;
        a.sin6_addr.s6_addr[11] = 0xff;
        const quint32 network = htonl(v4);
        std::memcpy(&a.sin6_addr.s6_addr[12], &network, sizeof network);
    } else {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&a.sin6_addr, &bytes, sizeof bytes);
        if (!address.scopeId().isEmpty()) {
            bool numeric = false;
            const uint index = address.scopeId().toUInt(&numeric);
            a.sin6_scope_id = numeric ? index : uint(QNetworkInterface::interfaceIndexFromName(address.scopeId()));
        }
    }
    length = sizeof a;
    return true;
}

// The sender of a datagram as the toolkit's socket would name it (an IPv4 sender of a
// dual-stack socket as ::ffff:a.b.c.d, a link-local one with its interface).
QHostAddress fromSystemAddress(const sockaddr_storage& from, quint16& port)
{
    port = 0;
    if (from.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(from);
        port = ntohs(a.sin_port);
        return QHostAddress(ntohl(a.sin_addr.s_addr));
    }
    if (from.ss_family != AF_INET6)
        return QHostAddress();
    const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
    port = ntohs(a.sin6_port);
    QHostAddress address(a.sin6_addr.s6_addr);
    if (a.sin6_scope_id != 0) {
        QString scope = QNetworkInterface::interfaceNameFromIndex(int(a.sin6_scope_id));
        address.setScopeId(scope.isEmpty() ? QString::number(a.sin6_scope_id) : scope);
    }
    return address;
}
#endif

} // namespace

#ifdef __linux__
// The system's socket and what reading it takes: a few datagrams to one call, each into a
// buffer that holds the largest one whole.
struct DatagramSocket::Direct {
    static constexpr int BatchSize = 4;

    int descriptor = -1;
    int family = AF_INET6;
    quint16 port = 0;
    std::unique_ptr<QSocketNotifier> readable;
    std::array<QByteArray, BatchSize> buffers;
    std::array<sockaddr_storage, BatchSize> from{};
    std::array<iovec, BatchSize> parts{};
    std::array<mmsghdr, BatchSize> headers{};
    // The sender of the datagram before, and its name: most datagrams come from the one partner.
    sockaddr_storage lastFrom{};
    QHostAddress lastAddress;
    quint16 lastPort = 0;

    ~Direct()
    {
        readable.reset();
        if (descriptor >= 0)
            ::close(descriptor);
    }

    QHostAddress senderOf(int i, quint16& senderPort)
    {
        const std::size_t length =
            from[std::size_t(i)].ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (lastAddress.isNull() || std::memcmp(&from[std::size_t(i)], &lastFrom, length) != 0) {
            lastFrom = from[std::size_t(i)];
            lastAddress = fromSystemAddress(lastFrom, lastPort);
        }
        senderPort = lastPort;
        return lastAddress;
    }
};
#else
struct DatagramSocket::Direct {};
#endif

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
    connect(socket_, &QUdpSocket::readyRead, this, &DatagramSocket::readToolkitSocket);
    // A timer, not a posted call: the toolkit runs posted calls before timers, so a flood read
    // that way would still starve them.
    resume_.setSingleShot(true);
    resume_.setInterval(0);
    connect(&resume_, &QTimer::timeout, this, &DatagramSocket::readPending);
}

DatagramSocket::~DatagramSocket() = default;

void DatagramSocket::useToolkitSocket(bool use)
{
    toolkitSocketWanted = use;
}

bool DatagramSocket::bindDirect(quint16 port)
{
#ifdef __linux__
    // One socket for both families where the system has IPv6, else IPv4 alone. Not shared: a
    // second copy on the same port must fail here rather than steal datagrams.
    int failure = 0;
    for (const int family : {AF_INET6, AF_INET}) {
        const int descriptor = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0) {
            failure = errno;
            continue;
        }
        sockaddr_storage any{};
        socklen_t length = 0;
        if (family == AF_INET6) {
            const int off = 0;
            ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            auto& a = reinterpret_cast<sockaddr_in6&>(any);
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port);
            a.sin6_addr = in6addr_any;
            length = sizeof a;
        } else {
            auto& a = reinterpret_cast<sockaddr_in&>(any);
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            length = sizeof a;
        }
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&any), length) != 0) {
            failure = errno;
            ::close(descriptor);
            if (failure == EADDRINUSE || failure == EACCES)
                break; // the IPv4 socket would meet the same
            continue;
        }
        direct_ = std::make_unique<Direct>();
        direct_->descriptor = descriptor;
        direct_->family = family;
        direct_->port = port;
        askForErrorReports(descriptor);
        direct_->readable = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        connect(direct_->readable.get(), &QSocketNotifier::activated, this, &DatagramSocket::readPending);
        return true;
    }
    error_ = failure == EADDRINUSE ? QStringLiteral("port %1 is already in use").arg(port)
                                   : QStringLiteral("port %1 cannot be bound: %2").arg(port).arg(systemError(failure));
    return false;
#else
    (void)port;
    return false;
#endif
}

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
    if (direct_) {
        direct_.reset();
        ++closings_;
    }
#ifdef __linux__
    if (!toolkitSocketWanted)
        return bindDirect(*port);
#endif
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
    direct_.reset();
    ++closings_;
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
#ifdef __linux__
    if (direct_) {
        sockaddr_storage address;
        socklen_t length = 0;
        if (!toSystemAddress(to, port, direct_->family, address, length)) {
            error_ = QStringLiteral("%1 cannot be reached from a socket without IPv6").arg(to.toString());
            return false;
        }
        int failure = 0;
        for (int attempt = 0; attempt < SendAttempts; ++attempt) {
            const ssize_t sent = ::sendto(direct_->descriptor, data.constData(), std::size_t(data.size()), 0,
                                          reinterpret_cast<const sockaddr*>(&address), length);
            if (sent == data.size())
                return true;
            failure = sent < 0 ? errno : EMSGSIZE;
            if (failure == EINTR)
                continue;
            const QList<Refusal> refusals = takeQueuedErrors();
            if (!refusals.isEmpty())
                QMetaObject::invokeMethod(this, [this, refusals] { reportRefusals(refusals); }, Qt::QueuedConnection);
        }
        error_ = systemError(failure);
        return false;
    }
#endif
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
    const qintptr descriptor = direct_ ? direct_->descriptor : socket_->socketDescriptor();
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
    return direct_ || socket_->state() == QAbstractSocket::BoundState;
}

quint16 DatagramSocket::localPort() const
{
#ifdef __linux__
    if (direct_)
        return direct_->port;
#endif
    return isBound() ? socket_->localPort() : 0;
}

bool DatagramSocket::hasPendingDatagrams() const
{
#ifdef __linux__
    if (direct_) {
        char byte = 0;
        return ::recv(direct_->descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC) >= 0;
    }
#endif
    return isBound() && socket_->hasPendingDatagrams();
}

void DatagramSocket::setSendLoss(int percent, std::uint32_t seed)
{
    lossPercent_ = std::clamp(percent, 0, 100);
    lossDraw_.seed(seed);
}

void DatagramSocket::readPending()
{
    if (direct_)
        readDirect();
    else
        readToolkitSocket();
}

void DatagramSocket::readDirect()
{
#ifdef __linux__
    Direct& direct = *direct_;
    // Paused for a flood: the notifier stays off until the event loop has had its turn.
    if (resume_.isActive())
        return;
    direct.readable->setEnabled(true);
    const std::uint64_t closings = closings_;
    const auto stillOpen = [&] { return closings_ == closings; };
    int read = 0;
    int delivered = 0;
    int errors = 0;
    bool drained = false;
    while (read < DatagramsPerTurn && !drained && stillOpen()) {
        // The buffers keep their room from one batch to the next unless a handler kept a copy.
        pending_ = QByteArray();
        const int wanted = std::min(Direct::BatchSize, DatagramsPerTurn - read);
        for (int i = 0; i < wanted; ++i) {
            QByteArray& buffer = direct.buffers[std::size_t(i)];
            if (!buffer.isDetached())
                buffer = QByteArray();
            buffer.resize(ReadBufferSize);
            direct.parts[std::size_t(i)] = {buffer.data(), std::size_t(ReadBufferSize)};
            msghdr& header = direct.headers[std::size_t(i)].msg_hdr;
            header = {};
            header.msg_name = &direct.from[std::size_t(i)];
            header.msg_namelen = sizeof(sockaddr_storage);
            header.msg_iov = &direct.parts[std::size_t(i)];
            header.msg_iovlen = 1;
        }
        const int got = ::recvmmsg(direct.descriptor, direct.headers.data(), unsigned(wanted), MSG_DONTWAIT, nullptr);
        if (got < 0) {
            const int failure = errno;
            if (failure == EINTR)
                continue;
            if (failure == EAGAIN || failure == EWOULDBLOCK) {
                // Woken with nothing to read: what woke us is an error report on the queue.
                if (read == 0 && errors == 0)
                    reportRefusals(takeQueuedErrors());
                drained = true;
                break;
            }
            // An error the socket held for an earlier send (an ICMP refusal): it holds no
            // datagram, its details wait on the error queue, and datagrams may follow it.
            reportRefusals(takeQueuedErrors());
            if (++errors >= ErrorsPerTurn)
                break;
            continue;
        }
        read += got;
        // Fewer than asked for: the socket is empty now, no further read needed to tell.
        drained = got < wanted;
        for (int i = 0; i < got && stillOpen(); ++i) {
            QByteArray& buffer = direct.buffers[std::size_t(i)];
            buffer.resize(qsizetype(std::min<unsigned>(direct.headers[std::size_t(i)].msg_len, unsigned(ReadBufferSize))));
            pending_ = buffer;
            quint16 senderPort = 0;
            const QHostAddress sender = direct.senderOf(i, senderPort);
            if (deliver(sender, senderPort))
                ++delivered;
        }
    }
    if (delivered > 0)
        emit ArrivalsRead();
    if (!drained && stillOpen() && direct_) {
        direct_->readable->setEnabled(false);
        resume_.start();
    }
#endif
}

bool DatagramSocket::deliver(const QHostAddress& sender, quint16 senderPort)
{
    // A copy: the taker may replace itself (or be removed) while it runs.
    if (const DatagramTaker taker = taker_; taker && taker(pending_, sender, senderPort)) {
        pending_.resize(0);
        return false;
    }
    lastSender_ = sender;
    lastSenderPort_ = senderPort;
    emit DataArrival(std::int32_t(pending_.size()));
    return true;
}

void DatagramSocket::readToolkitSocket()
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
        if (deliver(sender, senderPort))
            ++delivered;
    }
    if (delivered > 0)
        emit ArrivalsRead();
    if (!drained && isBound() && socket_->hasPendingDatagrams())
        resume_.start();
}
