/*
 * Sends STUN binding requests from the link's own socket and turns the replies into one result
 * listing what each server saw. A run starts by resolving each server text to an address. Every
 * request is then recorded in a transaction table, sent, and repeated by one shared timer until a
 * reply, a refusal or the deadline settles that server. Arriving datagrams pass through a filter
 * hooked into the socket, which takes only those matching a recorded request and leaves the rest
 * to the socket's usual path. Each settled server queues a completion check, and the first check
 * that finds all servers settled unhooks the socket and then emits the result.
 */
#include "stunprobe.h"

#include <QHostInfo>

#include <stun/stunagent.h>
#include <stun/stunmessage.h>
#include <stun/usages/bind.h>

#include <algorithm>
#include <cstring>

#include <QLibrary>

namespace {

// libnice is loaded on the first request, not with the program: with the libraries it brings
// along it takes about as long to load as a tenth of the program's whole start, and most runs
// never ask a STUN server. These are the calls made through it.
struct NiceStun {
    // The pointer types come from libnice's headers through decltype, which does not evaluate its
    // operand, so the program needs no link-time reference to these functions. The pointers stay
    // null until resolved, so callers must find failure empty before using one.
    decltype(&stun_agent_init) agentInit = nullptr;
    decltype(&stun_agent_forget_transaction) forgetTransaction = nullptr;
    decltype(&stun_agent_validate) validate = nullptr;
    decltype(&stun_usage_bind_create) bindCreate = nullptr;
    decltype(&stun_usage_bind_process) bindProcess = nullptr;
    decltype(&stun_message_id) messageId = nullptr;
    decltype(&stun_message_find_error) findError = nullptr;
    QString failure; // why the library cannot be used; empty when it can
};

// The function-local static runs the loading code once, on the first call, and keeps its outcome.
// A failed load is therefore remembered for the rest of the run and not tried again.
const NiceStun& niceStun()
{
    static const NiceStun stun = [] {
        NiceStun s;
        // Kept loaded for the rest of the run: the calls resolved here stay in use.
        static QLibrary library(QStringLiteral(VELLOMIR_NICE_LIBRARY));
        if (!library.load()) {
            s.failure = QStringLiteral("STUN needs %1, which cannot be loaded: %2")
                            .arg(QLatin1String(VELLOMIR_NICE_LIBRARY), library.errorString());
            return s;
        }
        bool complete = true;
        // Takes the pointer's type from the field it fills, so a name is cast to the signature
        // declared for that field. One missing name clears complete for good, while the remaining
        // names are still looked up.
        const auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
            complete = complete && function;
        };
        bind(s.agentInit, "stun_agent_init");
        bind(s.forgetTransaction, "stun_agent_forget_transaction");
        bind(s.validate, "stun_agent_validate");
        bind(s.bindCreate, "stun_usage_bind_create");
        bind(s.bindProcess, "stun_usage_bind_process");
        bind(s.messageId, "stun_message_id");
        bind(s.findError, "stun_message_find_error");
        if (!complete)
            s.failure = QStringLiteral("STUN needs %1, which lacks calls it should have")
                            .arg(QLatin1String(VELLOMIR_NICE_LIBRARY));
        return s;
    }();
    return stun;
}

// Layout of the fixed STUN header: two bytes of type, two of length, four of cookie at offset 4
// and twelve of transaction id at offset 8, so 8 + 12 gives the 20 bytes after which the
// attributes begin.
constexpr int HeaderSize = 20;
constexpr int CookieOffset = 4;
constexpr int TransactionIdOffset = 8;
constexpr int TransactionIdSize = 12;
constexpr quint32 MagicCookie = 0x2112A442;
constexpr int FirstRetransmissionMs = 500;

// The attributes a binding reply may carry that must be understood; libnice refuses a reply
// with any other comprehension-required one (types below 0x8000).
constexpr uint16_t KnownAttributes[] = {
    STUN_ATTRIBUTE_MAPPED_ADDRESS,
    STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS,
    STUN_ATTRIBUTE_ERROR_CODE,
    STUN_ATTRIBUTE_UNKNOWN_ATTRIBUTES,
    STUN_ATTRIBUTE_USERNAME,
    STUN_ATTRIBUTE_MESSAGE_INTEGRITY,
    STUN_ATTRIBUTE_REALM,
    STUN_ATTRIBUTE_NONCE,
    // Sent by servers that also speak the older protocol, in answers to new-style requests too.
    STUN_ATTRIBUTE_SOURCE_ADDRESS,
    STUN_ATTRIBUTE_CHANGED_ADDRESS,
    STUN_ATTRIBUTE_REFLECTED_FROM,
    0,
};

quint32 readBigEndian32(const uchar* p)
{
    // Each byte is widened to quint32 before the shift; as a plain int, a first byte of 0x80 or
    // more shifted by 24 would run into the sign bit. The bytes 21 12 A4 42 give 0x2112A442,
    // whatever the byte order of the machine.
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// The port of an IPv4 or IPv6 socket address; 0 for any other family.
quint16 portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

} // namespace

QStringList DefaultStunServerList()
{
    QStringList servers;
    // A string_view need not end in a zero byte, so the length is passed along with the pointer.
    for (std::string_view server : DefaultStunServers)
        servers << QString::fromLatin1(server.data(), qsizetype(server.size()));
    return servers;
}

// Tells three shapes apart by the leading bracket and the number of colons, then checks host and
// port in one place for all of them. Only the form is checked: a host name that does not exist
// passes here and fails later in the lookup.
std::optional<StunServerName> ParseStunServer(const QString& text, QString* why)
{
    const auto failure = [why](const QString& cause) -> std::optional<StunServerName> {
        if (why)
            *why = cause;
        return std::nullopt;
    };
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return failure(QStringLiteral("the server is empty"));
    StunServerName name;
    QString portText;
    if (trimmed.startsWith(u'[')) {
        const qsizetype close = trimmed.indexOf(u']');
        if (close < 0)
            return failure(QStringLiteral("\"%1\" lacks the closing ]").arg(trimmed));
        // For "[v6]:3479" the bracket closes at index 3, so mid(1, 2) gives "v6", the rest is
        // ":3479" and the port text "3479".
        name.host = trimmed.mid(1, close - 1);
        const QString rest = trimmed.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return failure(QStringLiteral("\"%1\" has something other than :port after ]").arg(trimmed));
            portText = rest.mid(1);
        }
        // Brackets are accepted around IPv6 literals only; a host name or an IPv4 address inside
        // them is refused.
        if (QHostAddress(name.host).protocol() != QAbstractSocket::IPv6Protocol)
            return failure(QStringLiteral("\"%1\" is no IPv6 address").arg(name.host));
    } else if (trimmed.count(u':') > 1) {
        // Several colons without brackets: an IPv6 literal, which then cannot carry a port.
        if (QHostAddress(trimmed).protocol() != QAbstractSocket::IPv6Protocol)
            return failure(QStringLiteral("\"%1\" is no IPv6 address (write [address]:port)").arg(trimmed));
        name.host = trimmed;
    } else {
        const qsizetype colon = trimmed.indexOf(u':');
        name.host = colon < 0 ? trimmed : trimmed.left(colon);
        if (colon >= 0)
            portText = trimmed.mid(colon + 1);
    }
    if (name.host.isEmpty())
        return failure(QStringLiteral("\"%1\" names no host").arg(trimmed));
    // Null and empty differ here: null means no colon was written and the default port stands,
    // while "host:" leaves an empty but non-null text that goes through the port check instead of
    // quietly taking the default.
    if (!portText.isNull()) {
        const std::optional<quint16> port = PortFromText(portText);
        if (!port)
            return failure(QStringLiteral("\"%1\" is not a port number from 1 to 65535").arg(portText));
        name.port = *port;
    }
    return name;
}

// ---- transactions ----

struct StunTransactions::State {
    // Holds both forms of the id: the 12 bytes are compared with arriving replies, and agentId is
    // what libnice needs to drop its own record of the request.
    struct Pending {
        QByteArray transactionId;
        QHostAddress server;
        quint16 port = 0;
        StunTransactionId agentId; // as libnice keeps it: the cookie and the 12 bytes
    };
    StunAgent agent;
    bool agentReady = false; // set up with the first request, once libnice is loaded
    QList<Pending> pending;

    // The agent and the list each keep a record of a request, and both are dropped here together.
    // The agent goes first because its id is read from the list entry; after removeAt the index
    // would name another entry or none.
    void forgetAt(qsizetype index)
    {
        niceStun().forgetTransaction(&agent, pending[index].agentId);
        pending.removeAt(index);
    }
};

StunTransactions::StunTransactions()
    : state_(std::make_unique<State>())
{
}

// Defined here, where State is a complete type; unique_ptr could not delete it from the header,
// which only declares it.
StunTransactions::~StunTransactions() = default;

QString StunTransactions::unavailable()
{
    // Asking is itself a first use: it loads the library if nothing has done so yet.
    return niceStun().failure;
}

// The limit is tested first, so a full table is refused without a look at the library. The entry
// is added only once the request has been built, so a failure leaves the list as it was.
std::optional<StunTransactions::Request> StunTransactions::request(const QHostAddress& server, quint16 port)
{
    if (state_->pending.size() >= MaxPending || !unavailable().isEmpty())
        return std::nullopt;
    const NiceStun& nice = niceStun();
    // The agent is set up once and then serves every later request, since it holds the open
    // transactions that replies are validated against. It keeps a pointer to KnownAttributes, not
    // a copy, so that array has to live as long as the agent.
    if (!state_->agentReady) {
        // Public servers answer without credentials; nothing to sign or check.
        nice.agentInit(&state_->agent, KnownAttributes, STUN_COMPATIBILITY_RFC5389,
                       STUN_AGENT_USAGE_IGNORE_CREDENTIALS);
        state_->agentReady = true;
    }
    uint8_t buffer[STUN_MAX_MESSAGE_SIZE_IPV4];
    StunMessage message;
    const size_t size = nice.bindCreate(&state_->agent, &message, buffer, sizeof buffer);
    if (size < size_t(HeaderSize))
        return std::nullopt;
    Request request;
    // Copies the bytes out, because buffer ends with this call while the request is kept for
    // retransmission.
    request.bytes = QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(size));
    request.transactionId = request.bytes.mid(TransactionIdOffset, TransactionIdSize);
    State::Pending pending;
    pending.transactionId = request.transactionId;
    pending.server = server;
    pending.port = port;
    // The id is read from message, which points into buffer, so this has to happen before the
    // function returns.
    nice.messageId(&message, pending.agentId);
    state_->pending << pending;
    return request;
}

// An empty result means the datagram is not ours and leaves the pending list unchanged. Any
// returned reply, even one with an error, has closed its transaction, so a second copy of the same
// reply is no longer recognised.
std::optional<StunReply> StunTransactions::takeReply(const QByteArray& bytes, const QHostAddress& from, quint16 fromPort)
{
    // The header by hand first, so that a partner's datagram never reaches the STUN parser
    // unless it looks like a reply in every fixed field.
    if (bytes.size() < HeaderSize || bytes.size() > STUN_MAX_MESSAGE_SIZE_IPV6)
        return std::nullopt;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    if ((data[0] & 0xC0) != 0) // the two top bits of every STUN message are zero
        return std::nullopt;
    if ((data[0] & 0x01) == 0) // class bit C1: a success or an error reply, not a request
        return std::nullopt;
    // The length counts the bytes after the header, and attributes are padded to multiples of
    // four. A reply with one 12-byte attribute has bytes 0 and 12 here, giving 12, and must be
    // exactly 20 + 12 = 32 bytes long; a longer or cut-off datagram is refused.
    const int length = data[2] << 8 | data[3];
    if (length % 4 != 0 || HeaderSize + length != bytes.size())
        return std::nullopt;
    if (readBigEndian32(data + CookieOffset) != MagicCookie)
        return std::nullopt;
    const QByteArray transactionId = bytes.mid(TransactionIdOffset, TransactionIdSize);
    const auto found = std::find_if(state_->pending.cbegin(), state_->pending.cend(), [&](const State::Pending& p) {
        // The id alone is not enough: the reply must also come from the host and port that were
        // asked.
        return p.transactionId == transactionId && p.port == fromPort && IsSameHost(p.server, from);
    });
    if (found == state_->pending.cend())
        return std::nullopt;
    const qsizetype index = found - state_->pending.cbegin();

    StunMessage message;
    // A pending request means libnice is loaded and the agent set up.
    const NiceStun& nice = niceStun();
    const StunValidationStatus valid = nice.validate(&state_->agent, &message, data, size_t(bytes.size()), nullptr, nullptr);
    StunReply reply;
    reply.transactionId = transactionId;
    if (valid == STUN_VALIDATION_UNKNOWN_ATTRIBUTE) {
        // A reply to our request that we cannot fully understand ends the transaction.
        reply.error = QStringLiteral("the server's reply carries an attribute this program does not know");
        state_->forgetAt(index);
        return reply;
    }
    // Any other status leaves the request pending, so a proper reply can still answer it before
    // the deadline.
    if (valid != STUN_VALIDATION_SUCCESS)
        return std::nullopt;

    // Zeroed so that an address libnice does not fill in has no known family; portOf then gives 0
    // instead of reading stray bytes.
    sockaddr_storage mapped{};
    socklen_t mappedSize = sizeof mapped;
    sockaddr_storage alternate{};
    socklen_t alternateSize = sizeof alternate;
    const StunUsageBindReturn result = nice.bindProcess(
        &message, reinterpret_cast<sockaddr*>(&mapped), &mappedSize, reinterpret_cast<sockaddr*>(&alternate), &alternateSize);
    switch (result) {
    case STUN_USAGE_BIND_RETURN_SUCCESS: {
        reply.mappedAddress = PlainAddress(QHostAddress(reinterpret_cast<const sockaddr*>(&mapped)));
        reply.mappedPort = portOf(mapped);
        // A success without a usable address or port is turned into an error, so that ok() on the
        // reply implies a mapping.
        if (reply.mappedAddress.isNull() || reply.mappedPort == 0)
            reply.error = QStringLiteral("the server's reply names no usable address");
        break;
    }
    case STUN_USAGE_BIND_RETURN_ALTERNATE_SERVER: {
        const QHostAddress other(reinterpret_cast<const sockaddr*>(&alternate));
        reply.error = QStringLiteral("the server sends us to another server, %1")
                          .arg(AddressAndPort(PlainAddress(other), portOf(alternate)));
        break;
    }
    case STUN_USAGE_BIND_RETURN_ERROR: {
        int code = 0;
        reply.error = nice.findError(&message, &code) == STUN_MESSAGE_RETURN_SUCCESS
                          ? QStringLiteral("the server refused the request (error %1)").arg(code)
                          : QStringLiteral("the server's reply names no address");
        break;
    }
    default:
        // libnice has matched and closed the transaction; what came cannot be used.
        reply.error = QStringLiteral("the server's reply cannot be read");
        break;
    }
    // Each outcome of the switch ends here, refusals included: the server has answered, and asking
    // again under the same id would serve nothing.
    state_->forgetAt(index);
    return reply;
}

void StunTransactions::forget(const QByteArray& transactionId)
{
    // Runs from the back because removing an entry shifts those behind it; going forward would
    // skip the one after each removal.
    for (qsizetype i = state_->pending.size() - 1; i >= 0; --i)
        if (state_->pending[i].transactionId == transactionId)
            state_->forgetAt(i);
}

void StunTransactions::forgetAll()
{
    // The library is touched only for entries that exist, so clearing an empty list does not load
    // it.
    while (!state_->pending.isEmpty())
        state_->forgetAt(state_->pending.size() - 1);
}

int StunTransactions::pendingCount() const
{
    return int(state_->pending.size());
}

// ---- the probe ----

bool StunResult::anyOk() const
{
    return std::any_of(answers.cbegin(), answers.cend(), [](const StunAnswer& a) { return a.ok(); });
}

StunProbe::StunProbe(DatagramSocket& socket, QObject* parent)
    : QObject(parent)
    , socket_(socket)
{
    // Both timers fire once per start. The retransmission timer is armed anew for each due time,
    // since the gaps grow and differ between servers.
    retransmit_.setSingleShot(true);
    connect(&retransmit_, &QTimer::timeout, this, &StunProbe::retransmit);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &StunProbe::timedOut);
}

StunProbe::~StunProbe()
{
    // The socket holds a callback that captures this probe, so a running probe has to unhook it
    // before it goes; that is why the socket must still exist here.
    cancel();
}

// The filter and the refusal signal are hooked up before the first request leaves, so no early
// reply can slip past. Failures found in here only mark their server and queue the completion
// check, so the caller hears of them after start() has returned.
void StunProbe::start(const QStringList& servers, int timeoutMs)
{
    cancel();
    ++run_;
    running_ = true;
    servers_.clear();
    clock_.start();
    deadline_.start(std::max(timeoutMs, 1));
    socket_.setDatagramTaker([this](const QByteArray& data, const QHostAddress& from, quint16 fromPort) {
        return take(data, from, fromPort);
    });
    refusals_ = connect(&socket_, &DatagramSocket::PortUnreachable, this, &StunProbe::refused);

    // The list is filled completely before any server is contacted. The next loop holds references
    // into it, and appending could move the elements under them.
    for (const QString& text : servers) {
        Server server;
        server.text = text;
        server.answer.server = text;
        servers_ << server;
    }
    for (qsizetype i = 0; i < servers_.size(); ++i) {
        Server& server = servers_[i];
        QString why;
        const std::optional<StunServerName> name = ParseStunServer(server.text, &why);
        if (!name) {
            fail(server, why);
            continue;
        }
        if (!socket_.isBound()) {
            fail(server, QStringLiteral("the socket is not bound"));
            continue;
        }
        server.port = name->port;
        QHostAddress literal;
        // A literal address needs no lookup, so its request is sent at once, inside start().
        if (literal.setAddress(name->host)) {
            server.address = PlainAddress(literal);
            sendFirst(int(i));
            continue;
        }
        // The callback keeps the run number and an index instead of a reference, because the list
        // may have been replaced by the time the lookup ends. With this as context object, Qt
        // drops the callback if the probe is destroyed first.
        const quint64 run = run_;
        const int index = int(i);
        server.lookupId = QHostInfo::lookupHost(name->host, this, [this, run, index](const QHostInfo& info) {
            if (run != run_ || !running_)
                return;
            lookedUp(index, info.addresses(), info.error() != QHostInfo::NoError ? info.errorString() : QString());
        });
    }
    // Needed for an empty server list, where no server would ever trigger the check; the run then
    // finishes with no answers.
    finishWhenDone();
}

void StunProbe::cancel()
{
    if (!running_)
        return;
    // A started lookup is still open exactly while the server is not done and has no address, so
    // only those are aborted.
    for (const Server& server : std::as_const(servers_))
        if (!server.done && server.lookupId >= 0 && server.address.isNull())
            QHostInfo::abortHostLookup(server.lookupId);
    stop();
}

// Shared by cancelling and normal completion. Clearing running_ disarms completion checks still in
// the queue, and the new run number does the same for lookup results on their way. The answers
// stay in servers_ until the next start().
void StunProbe::stop()
{
    running_ = false;
    ++run_;
    retransmit_.stop();
    deadline_.stop();
    transactions_.forgetAll();
    socket_.setDatagramTaker({});
    disconnect(refusals_);
}

void StunProbe::lookedUp(int index, const QList<QHostAddress>& addresses, const QString& lookupError)
{
    if (index < 0 || index >= servers_.size() || servers_[index].done)
        return;
    Server& server = servers_[index];
    if (addresses.isEmpty()) {
        fail(server, lookupError.isEmpty() ? QStringLiteral("the name has no address")
                                           : QStringLiteral("the name cannot be looked up: %1").arg(lookupError));
        return;
    }
    // IPv4 first: that is the mapping a home router makes for the partner's datagrams.
    const auto v4 = std::find_if(addresses.cbegin(), addresses.cend(), [](const QHostAddress& a) {
        return a.protocol() == QAbstractSocket::IPv4Protocol;
    });
    // Without any IPv4 address the first one returned is used. PlainAddress brings it to the form
    // used for literals too.
    server.address = PlainAddress(v4 != addresses.cend() ? *v4 : addresses.first());
    sendFirst(index);
}

// Common path for literal and looked-up addresses; the server's address and port must be set
// before the call.
void StunProbe::sendFirst(int index)
{
    Server& server = servers_[index];
    const std::optional<StunTransactions::Request> request = transactions_.request(server.address, server.port);
    if (!request) {
        const QString unavailable = StunTransactions::unavailable();
        fail(server, unavailable.isEmpty() ? QStringLiteral("too many requests are waiting for an answer") : unavailable);
        return;
    }
    server.request = request->bytes;
    server.transactionId = request->transactionId;
    server.gap = FirstRetransmissionMs;
    // Set before sending, because a value of zero or more is what tells the other methods that
    // this server is past its lookup: the timeout text, the refusal check and the retransmission
    // all go by it.
    server.nextSend = clock_.elapsed() + server.gap;
    send(server);
    scheduleRetransmission();
}

// A send the socket rejects settles the server at once, on the first attempt as well as on a
// repeat. The caller may carry on with the server afterwards, since done keeps it out of later
// rounds.
void StunProbe::send(Server& server)
{
    if (!socket_.sendDatagramTo(server.request, server.address, server.port))
        fail(server, QStringLiteral("cannot send to %1: %2")
                         .arg(AddressAndPort(server.address, server.port), socket_.errorString()));
}

// With punctual timers a server is sent to at 0, 500, 1500 and 3500 ms; the next would be due at
// 7500 ms, past the default limit of 4000. Repeats carry the same bytes and id, so a reply to any
// copy counts. If the timer fires a little early, nothing is due yet and it is armed again for the
// remainder.
void StunProbe::retransmit()
{
    const qint64 now = clock_.elapsed();
    for (Server& server : servers_) {
        if (server.done || server.nextSend < 0 || now < server.nextSend)
            continue;
        send(server);
        server.gap *= 2;
        // Counted from now, not from the planned time, so that a late timer does not squeeze the
        // following gaps.
        server.nextSend = now + server.gap;
    }
    scheduleRetransmission();
}

// One timer serves all servers by aiming at the earliest due time, so this must run again whenever
// a due time has changed.
void StunProbe::scheduleRetransmission()
{
    qint64 earliest = -1;
    for (const Server& server : std::as_const(servers_))
        if (!server.done && server.nextSend >= 0 && (earliest < 0 || server.nextSend < earliest))
            earliest = server.nextSend;
    if (earliest < 0) {
        retransmit_.stop();
        return;
    }
    // The due time may already have passed while other servers were handled; a negative interval
    // is raised to 0, which fires on the next turn of the event loop.
    retransmit_.start(int(std::max<qint64>(0, earliest - clock_.elapsed())));
}

void StunProbe::timedOut()
{
    // Reports the time that really passed, to one decimal: 4003 ms becomes "4.0".
    const QString seconds = QString::number(double(clock_.elapsed()) / 1000.0, 'f', 1);
    for (Server& server : servers_) {
        if (server.done)
            continue;
        fail(server, server.nextSend < 0 ? QStringLiteral("the name lookup took longer than %1 s").arg(seconds)
                                         : QStringLiteral("no answer within %1 s").arg(seconds));
    }
}

void StunProbe::refused(const QHostAddress& to, quint16 port)
{
    // The signal names only a destination, not a request, so every waiting server with that host
    // and port fails, including one listed twice. Failing at once spares the wait for the
    // deadline.
    for (Server& server : servers_)
        if (!server.done && server.nextSend >= 0 && server.port == port && IsSameHost(server.address, to))
            fail(server, QStringLiteral("%1 refused: no STUN server listens there (ICMP port unreachable)")
                             .arg(AddressAndPort(server.address, server.port)));
}

// The return value decides who gets the datagram: true keeps it from the link's normal traffic,
// false passes it on.
bool StunProbe::take(const QByteArray& data, const QHostAddress& from, quint16 fromPort)
{
    if (!running_)
        return false;
    const std::optional<StunReply> reply = transactions_.takeReply(data, from, fromPort);
    if (!reply)
        return false;
    for (Server& server : servers_) {
        if (server.done || server.transactionId != reply->transactionId)
            continue;
        // No forget() is needed here, since takeReply has already closed the transaction.
        server.done = true;
        server.answer.error = reply->error;
        server.answer.mappedAddress = reply->mappedAddress;
        server.answer.mappedPort = reply->mappedPort;
        break;
    }
    finishWhenDone();
    return true;
}

void StunProbe::fail(Server& server, const QString& why)
{
    server.done = true;
    server.answer.error = why;
    // Frees the slot towards MaxPending and makes a late reply an ordinary datagram. The id is
    // still empty when the server failed before a request was made.
    if (!server.transactionId.isEmpty())
        transactions_.forget(server.transactionId);
    finishWhenDone();
}

// Called after every settled server, so several checks can be queued at once. The first to find
// all servers done ends the run and the others stop at running_. One left over from an earlier run
// does no harm, because it looks at the state when it runs, not when it was queued.
void StunProbe::finishWhenDone()
{
    // Never from inside start(), a send or the socket's read loop: the caller may start again
    // or delete the socket from its handler.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!running_)
                return;
            if (std::any_of(servers_.cbegin(), servers_.cend(), [](const Server& s) { return !s.done; }))
                return;
            StunResult result;
            for (const Server& server : std::as_const(servers_))
                result.answers << server.answer;
            // Compares each pair once: one pair for two servers, three for three. Ports 40000 and
            // 40001 seen for the same socket set the flag; failed servers are left out, so with a
            // single good answer it stays false.
            for (qsizetype i = 0; i < result.answers.size(); ++i)
                for (qsizetype j = i + 1; j < result.answers.size(); ++j) {
                    const StunAnswer& a = result.answers[i];
                    const StunAnswer& b = result.answers[j];
                    // An IPv6 answer says nothing about the router's IPv4 mappings, and back.
                    if (!a.ok() || !b.ok() || a.mappedAddress.protocol() != b.mappedAddress.protocol())
                        continue;
                    if (a.mappedPort != b.mappedPort || !IsSameHost(a.mappedAddress, b.mappedAddress))
                        result.mappingVariesByDestination = true;
                }
            // The probe is fully stopped before the signal and the result is a local copy, so a
            // handler may call start() again, which clears servers_.
            stop();
            emit finished(result);
        },
        Qt::QueuedConnection);
}
