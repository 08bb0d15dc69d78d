#include "frmmain.h"

#include <stunprobe.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QSettings>

#include <cstdio>

namespace {

// The STUN servers: those named on the command line, which are then remembered, else the
// remembered ones, else the built-in pair. Empty with a message when a named one is no server.
std::optional<QStringList> stunServersFrom(const QStringList& named)
{
    QSettings settings;
    const QString key = QStringLiteral("network/stunServers");
    for (const QString& server : named) {
        QString why;
        if (!ParseStunServer(server, &why)) {
            std::fprintf(stderr, "vellomir: --stun-server %s: %s\n", qPrintable(server), qPrintable(why));
            return std::nullopt;
        }
    }
    if (!named.isEmpty()) {
        settings.setValue(key, named);
        return named;
    }
    QStringList remembered;
    for (const QString& server : settings.value(key).toStringList())
        if (ParseStunServer(server))
            remembered << server;
    return remembered;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellomir"));
    QApplication::setOrganizationName(QStringLiteral("Vellomir"));
    QApplication::setApplicationVersion(QStringLiteral(VELLOMIR_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/vellomir.png")));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Two people, one 3D courtyard, live typing."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption stunServer(
        QStringLiteral("stun-server"),
        QStringLiteral("Ask HOST[:PORT] (port 3478 unless given; [ADDRESS]:PORT for IPv6) for this computer's public "
                       "address when \"Find my address\" is clicked. Give it twice to ask two servers; remembered for "
                       "later runs."),
        QStringLiteral("HOST[:PORT]"));
    parser.addOption(stunServer);
    parser.process(app);
    const std::optional<QStringList> servers = stunServersFrom(parser.values(stunServer));
    if (!servers)
        return 2;

    frmMain window;
    window.setStunServers(*servers);
    window.show();
    return app.exec();
}
