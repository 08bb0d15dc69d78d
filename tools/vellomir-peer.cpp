// vellomir-peer: a stand-in partner on the command line. Listens on a UDP port and prints every
// state message that arrives, decoded; or sends one state message to an address and port; or
// asks STUN servers how the internet sees a local port. For trying the link without a second
// window, and for finding out whether a partner's datagrams reach this machine at all.
#include <statemessage.h>
#include <datagramsocket.h>
#include <receiver.h>
#include <sender.h>
#include <stunprobe.h>
#include <wiretext.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

// Reads one of three commands from the command line and runs it, returning 0 on success, 1 when
// the network side fails and 2 for wrong usage. main() checks the arguments, then hands plain
// values to listen(), send() or stun(). listen() and stun() work from signal handlers inside the
// Qt event loop and end it with an exit code, while send() does its work in one pass without the
// loop. printable() and unescape() translate between a message's text and the one-line form used
// on the terminal. Results go to stdout, complaints to stderr.
constexpr const char* Description =
    "A stand-in partner for Vellomir on the command line.\n"
    "\n"
    "  vellomir-peer listen PORT\n"
    "      Listens on PORT (all local addresses, IPv4 and IPv6) and prints every state\n"
    "      message that arrives: source address, text, caret, the three coordinates and the\n"
    "      angle. Datagrams that hold no message are reported with their size. A message may\n"
    "      span several datagrams; each source has its own buffer.\n"
    "\n"
    "  vellomir-peer send HOST PORT [TEXT]\n"
    "      Sends one state message to HOST (an IPv4 or IPv6 address or a host name) and\n"
    "      PORT. In TEXT, \\n stands for a line break and \\\\ for a backslash; the text is\n"
    "      sent in Windows-1252 with CR LF line breaks. Without TEXT (or with --placeholder)\n"
    "      the message carries no text, as a window's timer tick does.\n"
    "\n"
    "  vellomir-peer stun [--local-port PORT] [SERVER ...]\n"
    "      Asks each STUN SERVER (host:port, host for port 3478, or [IPv6]:port) from one\n"
    "      local UDP port (PORT, or any free one) which public address and port it sees,\n"
    "      and prints them. Without SERVER it asks\n"
    "      %1.\n"
    "      Run it on the port the window binds, with the window closed, to learn what to\n"
    "      tell the partner. When two servers see different ports or addresses, the router\n"
    "      maps each destination anew and a direct link through it is unlikely. This is\n"
    "      the only command that contacts a third party, and only the servers named.\n"
    "\n"
    "A window takes messages only from the address and the port it sends to (its \"Partner's\n"
    "IP Address\" and \"Port to send to\"): send from that machine, with --local-port set to\n"
    "that port, and the window shows what this peer sends.";

// The text with line breaks and other control characters shown as escapes, one line.
std::string printable(std::string_view wire)
{
    // Escaping works on the decoded characters, not on the wire bytes, so the ranges tested below
    // are Unicode code points.
    const QString text = FromWire(std::string_view(wire));
    QString shown;
    for (QChar c : text) {
        // A backslash is doubled so that a real line break and a typed backslash followed by n
        // print differently. Control characters become two hex digits, so a tab shows as \x09; the
        // second range covers DEL and the C1 controls, 0x7F to 0x9F.
        if (c == u'\n')
            shown += QStringLiteral("\\n");
        else if (c == u'\\')
            shown += QStringLiteral("\\\\");
        else if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    // The result is UTF-8, which printf passes on byte by byte.
    return shown.toStdString();
}

// Turns the escapes of the TEXT argument into characters in one pass from left to right. Because a
// pair is consumed whole, a doubled backslash followed by n yields a backslash and the letter n,
// not a line break. The \x escapes that printable() writes are not read back here.
QString unescape(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The bound keeps a backslash at the very end from looking past the text; it is copied as
        // it stands. So is one before any other character: \t stays two characters.
        if (text[i] == u'\\' && i + 1 < text.size()) {
            if (text[i + 1] == u'n') {
                out += u'\n';
                ++i;
                continue;
            }
            if (text[i + 1] == u'\\') {
                out += u'\\';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Returns 1 when the port cannot be bound, otherwise whatever the event loop exits with. A
// maxMessages of 0 means no limit.
int listen(quint16 port, long maxMessages)
{
    auto* socket = new QUdpSocket(QCoreApplication::instance());
    // Without sharing, the bind fails when another program already holds the port, instead of the
    // two competing for the same datagrams.
    if (!socket->bind(QHostAddress::Any, port, QAbstractSocket::DontShareAddress)) {
        std::fprintf(stderr, "vellomir-peer: cannot listen on port %u: %s\n", unsigned(port),
                     qPrintable(socket->errorString()));
        return 1;
    }
    std::printf("listening on port %u\n", unsigned(socket->localPort()));
    // Output to a pipe or file is block buffered, so without the flush a script waiting for this
    // line would not see it.
    std::fflush(stdout);
    // The handler captures by value and its captures are const, so the state that changes from one
    // call to the next sits behind shared pointers. The handler's copies keep it alive.
    auto buffers = std::make_shared<std::map<QString, std::string>>();
    auto seen = std::make_shared<long>(0);
    QObject::connect(socket, &QUdpSocket::readyRead, socket, [socket, buffers, seen, maxMessages] {
        // Everything pending has to be read: QUdpSocket does not emit readyRead again while an
        // earlier datagram is left unread.
        while (socket->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket->receiveDatagram();
            if (!datagram.isValid())
                continue;
            const QHostAddress from = PlainAddress(datagram.senderAddress());
            // Address and port together name a source, so two programs on one machine do not mix
            // their partial messages.
            const QString source = QStringLiteral("%1 port %2").arg(from.toString()).arg(datagram.senderPort());
            // The first datagram from a source creates an empty buffer. Entries stay in the map
            // until the program ends.
            std::string& buffer = (*buffers)[source];
            bool any = false;
            bool enough = false;
            // The view points at bytes that datagram still holds after the temporary QByteArray is
            // gone, because QByteArray shares its data implicitly. The callback may run several
            // times for one datagram, or not at all.
            ReceiveDatagram(buffer, std::string_view(datagram.data().constData(), std::size_t(datagram.data().size())),
                            [&](StateMessage&& message) {
                                any = true;
                                // Once the wanted count is reached, further messages completed by
                                // the same datagram are passed over unprinted.
                                if (enough)
                                    return;
                                // Returning here leaves the count alone: with --count 2, an
                                // unreadable message between two good ones does not end the run
                                // early.
                                if (!message.readable) {
                                    std::printf("from %s: unreadable message, %zu bytes dropped\n", qPrintable(source),
                                                message.usedUp);
                                    return;
                                }
                                // Printed without quotes, the marker for a message that carries no
                                // text cannot be confused with an empty text, which shows as "".
                                const std::string text = message.text == StateMessageNoText
                                                             ? std::string("(no text)")
                                                             : "\"" + printable(message.text) + "\"";
                                // 17 significant digits are enough to restore a double exactly,
                                // and 9 to restore a float.
                                std::printf("from %s: text %s caret %.17g x %.9g y %.9g z %.9g angle %.17g\n",
                                            qPrintable(source), text.c_str(), message.caret, message.numbers[0],
                                            message.numbers[1], message.numbers[2], message.numbers[3]);
                                // The counter moves only when there is a limit, since && stops at
                                // the first false operand.
                                enough = maxMessages > 0 && ++*seen >= maxMessages;
                            });
            if (enough) {
                // exit() merely asks the event loop to stop, so the return is what keeps datagrams
                // still pending from being printed.
                std::fflush(stdout);
                QCoreApplication::exit(0);
                return;
            }
            // Neither a readable nor an unreadable message came out of this datagram. The second
            // figure is the size of the source's buffer after the call.
            if (!any)
                std::printf("from %s: %lld bytes, no complete message (%zu bytes wait)\n", qPrintable(source),
                            static_cast<long long>(datagram.data().size()), buffer.size());
        }
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}

// Sends one message and returns 1 if any step fails. An empty optional for text means a message
// without text, while an empty string is sent as a text of length zero.
int send(const QString& host, quint16 port, std::optional<QString> text, std::optional<qsizetype> caret,
         const LocalPoseValues& pose, quint16 fromPort)
{
    QString why;
    const std::optional<QHostAddress> to = ResolveHost(host, &why);
    if (!to) {
        std::fprintf(stderr, "vellomir-peer: %s\n", qPrintable(why));
        return 1;
    }
    QUdpSocket socket;
    // A fromPort of 0 lets the system choose. Any binds for IPv4 and IPv6 alike, so the same
    // socket serves whichever kind of address the host resolved to.
    if (!socket.bind(QHostAddress::Any, fromPort, QAbstractSocket::DontShareAddress)) {
        std::fprintf(stderr, "vellomir-peer: cannot send from port %u: %s\n", unsigned(fromPort),
                     qPrintable(socket.errorString()));
        return 1;
    }
    const QString boxText = text.value_or(QString());
    // Without --caret the position is the length of the unescaped text, so a\nb gives 3. What goes
    // into the message is the caret ToWire() returns, since the line break takes two bytes on the
    // wire.
    const OutgoingText out = ToWire(boxText, caret.value_or(boxText.size()));
    const std::string message = BuildOutgoingMessage(text ? std::string_view(out.bytes) : StateMessageNoText, out.caret, pose);
    // The message is written as a single datagram and is not split here, so one that is too long
    // is refused before anything is sent.
    if (message.size() > std::size_t(MaxDatagramPayload)) {
        std::fprintf(stderr, "vellomir-peer: the message takes %zu bytes; one datagram holds %lld\n", message.size(),
                     static_cast<long long>(MaxDatagramPayload));
        return 1;
    }
    // writeDatagram() returns -1 on failure, which differs from the size just as a short write
    // would.
    if (socket.writeDatagram(message.data(), qint64(message.size()), *to, port) != qint64(message.size())) {
        std::fprintf(stderr, "vellomir-peer: cannot send: %s\n", qPrintable(socket.errorString()));
        return 1;
    }
    std::printf("sent %zu bytes to %s port %u\n", message.size(), qPrintable(to->toString()), unsigned(port));
    return 0;
}

// Binds to `port`, or to some free port when it is 0 (the socket takes only named ports: a
// free one is found with a throwaway socket, and another is tried if it is gone meanwhile).
bool bindLocal(DatagramSocket& socket, quint16 port)
{
    if (port != 0)
        return socket.Bind(QString::number(port));
    for (int attempt = 0; attempt < 10; ++attempt) {
        QUdpSocket finder;
        if (!finder.bind(QHostAddress::Any, 0))
            break;
        const quint16 free = finder.localPort();
        // The finder has to let go of the port first, or the bind below would find it taken.
        // Another program can grab it in between, hence the repeated attempts.
        finder.close();
        if (socket.Bind(QString::number(free)))
            return true;
    }
    return false;
}

// Returns 0 when at least one server answered, and 1 when none did or no local port could be
// bound.
int stun(quint16 localPort, QStringList servers, int timeoutMs)
{
    DatagramSocket socket;
    if (!bindLocal(socket, localPort)) {
        std::fprintf(stderr, "vellomir-peer: cannot bind a local port: %s\n", qPrintable(socket.errorString()));
        return 1;
    }
    if (servers.isEmpty())
        servers = DefaultStunServerList();
    std::printf("asking %lld server(s) from local port %u\n", static_cast<long long>(servers.size()),
                unsigned(socket.localPort()));
    std::fflush(stdout);

    // The probe asks through the socket bound above, so the mappings reported belong to that port.
    // Declared after the socket, it is destroyed before it.
    StunProbe probe(socket);
    // Stays 1 unless the handler stores a result; the handler may write to it by reference because
    // this function is still waiting in exec().
    int exitCode = 1;
    QObject::connect(&probe, &StunProbe::finished, &probe, [&exitCode](const StunResult& result) {
        int ok = 0;
        for (const StunAnswer& answer : result.answers) {
            if (answer.ok()) {
                ++ok;
                std::printf("%s: seen as %s\n", qPrintable(answer.server),
                            qPrintable(AddressAndPort(answer.mappedAddress, answer.mappedPort)));
            } else {
                std::printf("%s: no answer: %s\n", qPrintable(answer.server), qPrintable(answer.error));
            }
        }
        // A varying mapping is reported first, whatever the number of answers. Sameness needs two
        // answers to compare: with two servers asked and one reply, the outcome is unknown. With
        // no reply, the error lines above are all that is printed.
        if (result.mappingVariesByDestination)
            std::printf("the mapping varies by destination: a direct link through this router is unlikely\n");
        else if (ok >= 2)
            std::printf("the mapping is the same for every server: the partner can reach this port at that address "
                        "once this side has sent to them\n");
        else if (ok == 1)
            std::printf("only one server answered: whether the mapping varies by destination is unknown\n");
        std::fflush(stdout);
        exitCode = result.anyOk() ? 0 : 1;
        QCoreApplication::exit(exitCode);
    });
    probe.start(servers, timeoutMs);
    QCoreApplication::exec();
    return exitCode;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vellomir-peer"));

    QCommandLineParser parser;
    const QStringList defaultServers = DefaultStunServerList();
    // arg() puts the default servers in place of %1, so the help names the same list that stun()
    // falls back on.
    parser.setApplicationDescription(QString::fromLatin1(Description).arg(defaultServers.join(QStringLiteral(" and "))));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("listen, send or stun"));
    parser.addPositionalArgument(QStringLiteral("args"),
                                 QStringLiteral("listen: PORT; send: HOST PORT [TEXT]; stun: [SERVER ...]"),
                                 QStringLiteral("[args...]"));
    const QCommandLineOption countOption(QStringLiteral("count"),
                                         QStringLiteral("listen: exit after N messages (default: run until stopped)"),
                                         QStringLiteral("N"));
    const QCommandLineOption caretOption(QStringLiteral("caret"),
                                         QStringLiteral("send: caret position in TEXT, line break counted once "
                                                        "(default: after the last character)"),
                                         QStringLiteral("N"));
    const QCommandLineOption poseOption(QStringLiteral("pose"),
                                        QStringLiteral("send: coordinates and angle as the message carries them "
                                                       "(default: 0,0,0,0)"),
                                        QStringLiteral("X,Y,Z,ANGLE"));
    const QCommandLineOption placeholderOption(QStringLiteral("placeholder"),
                                               QStringLiteral("send: carry no text, as a timer tick does"));
    // --from-port is the older name of the same option.
    const QCommandLineOption localPortOption(QStringList{QStringLiteral("local-port"), QStringLiteral("from-port")},
                                             QStringLiteral("send, stun: the local port to send or ask from; for a "
                                                            "window to take what is sent, the port it sends to "
                                                            "(default: any free one)"),
                                             QStringLiteral("PORT"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                           QStringLiteral("stun: how long to wait for the servers, in milliseconds "
                                                          "(default: 4000)"),
                                           QStringLiteral("MS"));
    parser.addOptions({countOption, caretOption, poseOption, placeholderOption, localPortOption, timeoutOption});
    // process() ends the program itself on --help and on an unknown option. An option meant for
    // another command is accepted by the parser and then not looked at.
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    // Returns the exit code, so that a failed check can complain and leave main() in one
    // statement.
    const auto usage = [&parser](const char* why) {
        std::fprintf(stderr, "vellomir-peer: %s\n\n%s", why, qPrintable(parser.helpText()));
        return 2;
    };
    if (args.isEmpty())
        return usage("no command given");
    // The port --local-port names, 0 (any free one) without it; empty when it names none.
    const auto localPort = [&parser, &localPortOption]() -> std::optional<quint16> {
        // Absent and malformed must stay apart: the first gives 0, the second an empty optional
        // that the callers turn into a usage error.
        if (!parser.isSet(localPortOption))
            return quint16(0);
        return PortFromText(parser.value(localPortOption));
    };

    if (args[0] == QStringLiteral("listen")) {
        if (args.size() != 2)
            return usage("listen takes one PORT");
        const std::optional<quint16> port = PortFromText(args[1]);
        if (!port)
            return usage("PORT must be a number from 1 to 65535");
        long count = 0;
        if (parser.isSet(countOption)) {
            bool ok = false;
            count = parser.value(countOption).toLong(&ok);
            // 0 is refused here because listen() takes it to mean no limit.
            if (!ok || count < 1)
                return usage("--count takes a number of 1 or more");
        }
        return listen(*port, count);
    }

    if (args[0] == QStringLiteral("send")) {
        if (args.size() < 3 || args.size() > 4)
            return usage("send takes HOST PORT [TEXT]");
        const std::optional<quint16> port = PortFromText(args[2]);
        if (!port)
            return usage("PORT must be a number from 1 to 65535");
        std::optional<QString> text;
        // --placeholder wins over a TEXT given with it; text then stays empty and the message
        // carries none.
        if (args.size() == 4 && !parser.isSet(placeholderOption))
            text = unescape(args[3]);
        std::optional<qsizetype> caret;
        if (parser.isSet(caretOption)) {
            bool ok = false;
            // The position counts characters after unescaping, so in a\nb a caret of 2 stands just
            // before the b.
            caret = parser.value(caretOption).toLongLong(&ok);
            if (!ok || *caret < 0)
                return usage("--caret takes a number of 0 or more");
        }
        LocalPoseValues pose;
        if (parser.isSet(poseOption)) {
            const QStringList parts = parser.value(poseOption).split(u',');
            // All four flags start as false, so a wrong number of parts fails the same test as a
            // bad number: 1,2,3 is refused without being converted. The angle is read as an
            // integer, so 90.5 is refused too.
            bool ok[4] = {false, false, false, false};
            if (parts.size() == 4) {
                pose.x = parts[0].toFloat(&ok[0]);
                pose.y = parts[1].toFloat(&ok[1]);
                pose.z = parts[2].toFloat(&ok[2]);
                pose.angle = parts[3].toInt(&ok[3]);
            }
            if (!(ok[0] && ok[1] && ok[2] && ok[3]))
                return usage("--pose takes X,Y,Z,ANGLE: three numbers and a whole number");
        }
        const std::optional<quint16> fromPort = localPort();
        if (!fromPort)
            return usage("--local-port must be a number from 1 to 65535");
        return send(args[1], *port, text, caret, pose, *fromPort);
    }

    if (args[0] == QStringLiteral("stun")) {
        const std::optional<quint16> fromPort = localPort();
        if (!fromPort)
            return usage("--local-port must be a number from 1 to 65535");
        int timeoutMs = 4000;
        if (parser.isSet(timeoutOption)) {
            bool ok = false;
            timeoutMs = parser.value(timeoutOption).toInt(&ok);
            if (!ok || timeoutMs < 100 || timeoutMs > 60000)
                return usage("--timeout takes a number of milliseconds from 100 to 60000");
        }
        // All names are checked before a socket is opened, so one bad name ends the run with
        // nobody asked.
        for (const QString& server : args.mid(1)) {
            QString why;
            if (!ParseStunServer(server, &why)) {
                std::fprintf(stderr, "vellomir-peer: %s\n", qPrintable(why));
                return 2;
            }
        }
        // With no server named, mid(1) is an empty list, which stun() replaces with the defaults.
        return stun(*fromPort, args.mid(1), timeoutMs);
    }

    return usage("the command is listen, send or stun");
}
