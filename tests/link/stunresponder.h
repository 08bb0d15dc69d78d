// A STUN server for tests, on loopback: libnice builds its replies as a real server would.
#pragma once

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QObject>
#include <QUdpSocket>

#include <stun/stunagent.h>
#include <stun/stunmessage.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace stuntesting {

using namespace Qt::StringLiterals;

// The server's side, built with libnice as a server would: answers a binding request with a
// success reply naming a mapping, or with an error reply.
class FakeServer {
public:
    // The agent must be set up before any request is checked, as both checking and replying go
    // through it. Credentials are ignored, so requests need no user name or password.
    FakeServer()
    {
        stun_agent_init(&agent_, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389, STUN_AGENT_USAGE_IGNORE_CREDENTIALS);
    }

    // Empty when `request` is no request libnice accepts.
    QByteArray answer(const QByteArray& request, const QHostAddress& mapped, quint16 mappedPort)
    {
        // The reply object only describes the message; its bytes are written into buffer_, from
        // which finish copies them.
        StunMessage reply;
        if (!startReply(request, &reply, false))
            return {};
        // Large enough and suitably aligned for both address families. Zeroing it leaves the IPv6
        // flow and scope fields at 0.
        sockaddr_storage address{};
        socklen_t size = 0;
        if (mapped.protocol() == QAbstractSocket::IPv4Protocol) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(mappedPort);
            // toIPv4Address gives the number in host byte order, so it has to be swapped; the IPv6
            // bytes below are already in network order and are copied as they are.
            v4->sin_addr.s_addr = htonl(mapped.toIPv4Address());
            size = sizeof(sockaddr_in);
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(mappedPort);
            const Q_IPV6ADDR bytes = mapped.toIPv6Address();
            std::memcpy(&v6->sin6_addr, bytes.c, 16);
            size = sizeof(sockaddr_in6);
        }
        // The address is masked with values from the message header, so startReply must have
        // filled in the reply first.
        if (stun_message_append_xor_addr(&reply, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &address, size) != STUN_MESSAGE_RETURN_SUCCESS)
            return {};
        return finish(&reply);
    }

    // Takes the same path as answer but adds no address, as an error reply carries the code
    // instead.
    QByteArray refuse(const QByteArray& request, StunError code)
    {
        StunMessage reply;
        if (!startReply(request, &reply, true, code))
            return {};
        return finish(&reply);
    }

private:
    bool startReply(const QByteArray& request, StunMessage* reply, bool error, StunError code = STUN_ERROR_BAD_REQUEST)
    {
        // The parsed request_ points into the bytes it was read from, so they are kept in a member
        // for as long as request_ is used. The reply takes its transaction id from there, by which
        // the client matches it to its request.
        requestBytes_ = request;
        if (stun_agent_validate(&agent_, &request_, reinterpret_cast<const uint8_t*>(requestBytes_.constData()),
                                size_t(requestBytes_.size()), nullptr, nullptr)
            != STUN_VALIDATION_SUCCESS)
            return false;
        return error ? stun_agent_init_error(&agent_, reply, buffer_, sizeof buffer_, &request_, code)
                     : stun_agent_init_response(&agent_, reply, buffer_, sizeof buffer_, &request_);
    }

    QByteArray finish(StunMessage* reply)
    {
        const size_t size = stun_agent_finish_message(&agent_, reply, nullptr, 0);
        // Copies the bytes out, so the next reply can reuse buffer_ without changing one already
        // returned.
        return QByteArray(reinterpret_cast<const char*>(buffer_), qsizetype(size));
    }

    StunAgent agent_;
    StunMessage request_;
    QByteArray requestBytes_;
    uint8_t buffer_[STUN_MAX_MESSAGE_SIZE_IPV4];
};

// A STUN server on 127.0.0.1 that answers with the sender's address, or with another port, or
// not at all.
class Responder : public QObject {
public:
    // OtherPort reports the sender's port plus one, as if a router had mapped it: a request from
    // 40000 is told 40001.
    enum Behaviour { Truthful, OtherPort, Silent };

    explicit Responder(Behaviour behaviour, const QHostAddress& on = QHostAddress(QHostAddress::LocalHost))
        : behaviour_(behaviour)
    {
        // Port 0 lets the system pick a free one, so several responders can run side by side;
        // name() tells which it became.
        socket.bind(on, 0);
        connect(&socket, &QUdpSocket::readyRead, this, [this] {
            // Several datagrams may wait behind one signal, so all are read before returning.
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram request = socket.receiveDatagram();
                // Noted before the Silent check, so a test can count the requests that got no
                // answer.
                requests << request.data();
                from = request.senderAddress();
                fromPort = quint16(request.senderPort());
                if (behaviour_ == Silent)
                    continue;
                const quint16 mappedPort = behaviour_ == OtherPort ? quint16(fromPort + 1) : fromPort;
                socket.writeDatagram(server_.answer(request.data(), from, mappedPort), from, fromPort);
            }
        });
    }
    // The host and port as a client would be given them. An IPv6 address is put in brackets, since
    // its own colons would run into the one before the port.
    QString name() const
    {
        return socket.localAddress().protocol() == QAbstractSocket::IPv6Protocol
                   ? u"[%1]:%2"_s.arg(socket.localAddress().toString()).arg(socket.localPort())
                   : u"%1:%2"_s.arg(socket.localAddress().toString()).arg(socket.localPort());
    }

    QUdpSocket socket;
    QList<QByteArray> requests;
    // Address and port of the latest sender; each request overwrites them.
    QHostAddress from;
    quint16 fromPort = 0;

private:
    Behaviour behaviour_;
    FakeServer server_;
};

} // namespace stuntesting
