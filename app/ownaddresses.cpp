/*
 * Picks the addresses a partner could use from those the computer has, and puts them into one line
 * of text. ReachableAddresses has reachOf sort each address and returns IPv4 first, then local
 * IPv6, then global IPv6. DescribeAddresses keeps that order.
 */
#include "ownaddresses.h"

#include <datagramsocket.h>

#include <QStringList>

namespace {

enum class Reach { None, Lan, Global };

Reach reachOf(const QHostAddress& address)
{
    // Must come before the IPv4 test, which would take an IPv4 loopback address for a LAN one.
    if (address.isNull() || address.isLoopback() || address.isLinkLocal() || address.isMulticast() ||
        address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6)
        return Reach::None;
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return Reach::Lan; // behind a router even when public: the partner on the LAN uses it
    if (address.isUniqueLocalUnicast() || address.isSiteLocal())
        return Reach::Lan;
    return address.isGlobal() ? Reach::Global : Reach::None;
}

} // namespace

QList<QHostAddress> ReachableAddresses(const QList<QHostAddress>& local)
{
    QList<QHostAddress> lanV4;
    QList<QHostAddress> lanV6;
    QList<QHostAddress> global;
    for (const QHostAddress& address : local) {
        QHostAddress plain = PlainAddress(address); // an IPv4-mapped IPv6 address is its IPv4 address
        if (plain.protocol() == QAbstractSocket::IPv6Protocol)
            plain.setScopeId(QString());
        const Reach reach = reachOf(plain);
        // An address without reach gets a list here too, but the test below keeps it out. That
        // test also drops repeats, such as one address seen under two scopes.
        QList<QHostAddress>& list = reach == Reach::Global ? global
                                    : plain.protocol() == QAbstractSocket::IPv4Protocol ? lanV4
                                                                                        : lanV6;
        if (reach != Reach::None && !list.contains(plain))
            list << plain;
    }
    return lanV4 + lanV6 + global;
}

QString DescribeAddresses(const QList<QHostAddress>& reachable)
{
    if (reachable.isEmpty())
        return QStringLiteral("none found");
    QStringList texts;
    for (const QHostAddress& address : reachable)
        texts << address.toString();
    return texts.join(QStringLiteral(", "));
}
