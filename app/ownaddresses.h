// The addresses a partner can use to reach this computer, as the Setup tab lists them.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// Of the given local addresses, those a partner could send to, in the order: addresses on the
// local network (IPv4, then IPv6 unique-local), then global IPv6 addresses, which reach this
// computer from the internet where the router lets them through. Loopback, link-local and
// unspecified addresses are left out.
QList<QHostAddress> ReachableAddresses(const QList<QHostAddress>& local);

// The same, as one line of text; "none found" when there are none.
QString DescribeAddresses(const QList<QHostAddress>& reachable);
