// Learning the address and port the internet sees for the link's own socket: STUN binding
// requests (RFC 8489) sent from that socket, so that the mapping a server reports is the one
// the partner's datagrams will meet at the router.
//
// StunTransactions is the byte side: it builds requests and takes only the replies that answer
// one of them, with no socket involved. StunProbe drives it over a DatagramSocket: it resolves
// the servers' names without blocking, sends, retransmits, and filters the replies out of the
// socket's arrivals before they reach DataArrival. Nothing is sent before start().
#pragma once

#include "datagramsocket.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>
#include <string_view>

// The servers asked when the user names none: two operators, so that a router whose mapping
// changes with the destination shows it.
inline constexpr std::array<std::string_view, 2> DefaultStunServers = {
    "stun.l.google.com:19302",
    "stun.cloudflare.com:3478",
};
// The same, as texts.
QStringList DefaultStunServerList();
// The port a server text without one means.
inline constexpr quint16 DefaultStunPort = 3478;

// What a server text names: "host:port", "host" (port 3478), "[v6]:port", "[v6]" or a bare
// IPv6 literal. Empty with the cause in `why` when the text is no such thing.
struct StunServerName {
    QString host;
    quint16 port = DefaultStunPort;
};
std::optional<StunServerName> ParseStunServer(const QString& text, QString* why = nullptr);

// A reply that answered one of our requests: the mapping the server saw, or its refusal.
struct StunReply {
    QByteArray transactionId; // the 12 bytes after the magic cookie
    QHostAddress mappedAddress;
    quint16 mappedPort = 0;
    QString error; // the server answered with an error (or without a mapping); empty when ok
    bool ok() const { return error.isEmpty(); }
};

class StunTransactions {
public:
    StunTransactions();
    ~StunTransactions();
    StunTransactions(const StunTransactions&) = delete;
    StunTransactions& operator=(const StunTransactions&) = delete;

    struct Request {
        QByteArray bytes;         // one binding request, to be sent as one datagram
        QByteArray transactionId; // the 12 bytes after the magic cookie
    };
    // A new binding request to `server` and `port`, pending until its reply is taken or it is
    // forgotten. Empty when MaxPending requests are already pending, or when unavailable().
    std::optional<Request> request(const QHostAddress& server, quint16 port);
    // Why no request can be made at all (the STUN library cannot be loaded); empty when one can.
    static QString unavailable();
    // The reply these bytes carry, when they answer a pending request and come from exactly the
    // address (either form of an IPv4 address) and port that request went to; the request is
    // then answered and no longer pending. Anything else is left alone: empty.
    std::optional<StunReply> takeReply(const QByteArray& bytes, const QHostAddress& from, quint16 fromPort);
    // Gives up on a request (it timed out or the probe was cancelled).
    void forget(const QByteArray& transactionId);
    void forgetAll();
    int pendingCount() const;

    static constexpr int MaxPending = 32;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One server's answer.
struct StunAnswer {
    QString server;             // as the caller named it
    QHostAddress mappedAddress; // the public address the server saw (IPv4 in its plain form)
    quint16 mappedPort = 0;
    QString error;              // why there is no mapping; empty when ok
    bool ok() const { return error.isEmpty() && !mappedAddress.isNull(); }
};

struct StunResult {
    QList<StunAnswer> answers; // one a server, in the order the caller named them
    // Two servers saw different mappings of the same socket (answers of one address family
    // compared): the router picks a new public port (or address) per destination, and a
    // direct link through it is unlikely.
    bool mappingVariesByDestination = false;
    bool anyOk() const;
};

class StunProbe : public QObject {
    Q_OBJECT

public:
    // The socket must outlive the probe, or the probe be cancelled before the socket goes.
    explicit StunProbe(DatagramSocket& socket, QObject* parent = nullptr);
    ~StunProbe() override;

    // Asks each server (see ParseStunServer; names are looked up without blocking) for the
    // mapping of the socket's bound port; the caller binds the socket first. A request is sent
    // again after 500 ms, 1 s, 2 s, … while time is left; a server that has not answered within
    // `timeoutMs` counts as silent. finished() follows once every server has answered, failed
    // or timed out, never from inside start(). A running probe is cancelled first.
    void start(const QStringList& servers, int timeoutMs = 4000);
    // Stops without finished(); replies that still arrive go to DataArrival as any datagram.
    void cancel();
    bool isRunning() const { return running_; }

signals:
    void finished(const StunResult& result);

private:
    struct Server {
        QString text;
        QHostAddress address;
        quint16 port = 0;
        int lookupId = -1;
        QByteArray request;
        QByteArray transactionId;
        qint64 nextSend = -1; // ms into the run; -1 before the first send
        int gap = 0;          // ms from the last send to the next
        StunAnswer answer;
        bool done = false;
    };

    void lookedUp(int index, const QList<QHostAddress>& addresses, const QString& lookupError);
    void sendFirst(int index);
    void send(Server& server);
    void retransmit();
    void scheduleRetransmission();
    void timedOut();
    void refused(const QHostAddress& to, quint16 port);
    bool take(const QByteArray& data, const QHostAddress& from, quint16 fromPort);
    void fail(Server& server, const QString& why);
    void finishWhenDone();
    void stop();

    DatagramSocket& socket_;
    StunTransactions transactions_;
    QList<Server> servers_;
    QTimer retransmit_;
    QTimer deadline_;
    QElapsedTimer clock_;
    bool running_ = false;
    quint64 run_ = 0;      // tells a late lookup result of an earlier run from this one's
    QMetaObject::Connection refusals_;
};
