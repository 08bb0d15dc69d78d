// Whether a host name can stand for this machine in a test.
#pragma once

#include <QHostAddress>
#include <QHostInfo>
#include <QString>

#include <optional>

namespace linktesting {

// Why `name` cannot stand for this machine in a test, or nothing when it can: it has to be
// looked up to a loopback address, and some machines have no such entry (no "localhost" line
// in /etc/hosts, say).
inline std::optional<QString> whyNotALoopbackName(const QString& name)
{
    const QHostInfo info = QHostInfo::fromName(name);
    if (info.error() != QHostInfo::NoError)
        return QStringLiteral("\"%1\" does not resolve on this machine (%2)").arg(name, info.errorString());
    for (const QHostAddress& address : info.addresses())
        if (address.isLoopback())
            return std::nullopt;
    return QStringLiteral("\"%1\" resolves to no loopback address on this machine").arg(name);
}

} // namespace linktesting
