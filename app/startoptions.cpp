/*
 * Reads the command line into a checked set of options, and carries settings between the window's
 * boxes and a settings file kept per profile. ParseCommandLine only fills a result and touches
 * neither window nor settings; a mistake ends it at once. PrepareWindow then layers the sources,
 * remembered values first and the options over them, and RememberSettings writes back what the
 * boxes hold. The same keys serve reading and writing, so a renamed key loses what earlier runs
 * stored.
 */
#include "startoptions.h"

#include "frmmain.h"

#include <datagramsocket.h>
#include <stunprobe.h>
#include <timerinterval.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <array>

namespace {

const QString PartnerKey = QStringLiteral("network/partner");
const QString SendPortKey = QStringLiteral("network/sendPort");
const QString ListenPortKey = QStringLiteral("network/listenPort");
const QString IntervalKey = QStringLiteral("network/interval");
const QString StunServersKey = QStringLiteral("network/stunServers");

// Pairs a check box, as a pointer to a member of the window, with its settings key, so that
// restoring and remembering walk one table and cannot disagree. A new switch needs a row here and
// the array's size raised.
struct SwitchKey {
    QCheckBox* frmMain::*box;
    const char* key;
};
// The six engine switches, by the names their captions give them.
constexpr std::array<SwitchKey, 6> Switches = {{
    {&frmMain::Check1, "engine/bilinearFiltering"},
    {&frmMain::Check3, "engine/fogging"},
    {&frmMain::Check4, "engine/lightmaps"},
    {&frmMain::Check5, "engine/lowResMips"},
    {&frmMain::Check2, "engine/bobbing"},
    {&frmMain::Check6, "engine/showWeapon"},
}};

CommandLine mistake(const QString& what)
{
    CommandLine line;
    line.outcome = CommandLine::Outcome::Exit;
    line.exitCode = 2;
    // %1 stands twice and takes the program's name both times. Both values go in at one pass, so a
    // percent sign in the user's own words stays as typed.
    line.message = QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(QStringLiteral("vellomir"), what);
    return line;
}

} // namespace

CommandLine ParseCommandLine(const QStringList& arguments, bool ignoreUnknown)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Two people, one 3D courtyard, live typing.\n\n"
                       "The network settings and the engine switches are remembered between runs, per profile.\n"
                       "Two copies on one machine, ready to talk:\n"
                       "  vellomir --listen 2000 --partner 127.0.0.1:2001 --connect\n"
                       "  vellomir --profile b --listen 2001 --partner 127.0.0.1:2000 --connect"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption partner(
        QStringLiteral("partner"),
        QStringLiteral("The partner's address, and the port to send to when given ([ADDRESS]:PORT for IPv6)."),
        QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("The port to listen on."),
                                    QStringLiteral("PORT"));
    const QCommandLineOption interval(QStringLiteral("interval"),
                                      QStringLiteral("Milliseconds between automatic updates (0: only while typing)."),
                                      QStringLiteral("MS"));
    const QCommandLineOption connect(QStringLiteral("connect"), QStringLiteral("Connect at once."));
    const QCommandLineOption profile(
        QStringLiteral("profile"),
        QStringLiteral("Keep this copy's settings apart under NAME (letters, digits, - and _), for a second copy."),
        QStringLiteral("NAME"));
    const QCommandLineOption defaults(
        QStringLiteral("defaults"),
        QStringLiteral("Start from the built-in settings; what this run ends with is remembered."));
    const QCommandLineOption stunServer(
        QStringLiteral("stun-server"),
        QStringLiteral("Ask HOST[:PORT] (port 3478 unless given; [ADDRESS]:PORT for IPv6) for this computer's public "
                       "address when \"Find my address\" is clicked. Give it twice to ask two servers; remembered for "
                       "later runs."),
        QStringLiteral("HOST[:PORT]"));
    parser.addOptions({partner, listen, interval, connect, profile, defaults, stunServer});

    // Unknown options may be the toolkit's own (-platform xcb): before the toolkit has taken
    // them, they and the words after them pass; the second reading judges what is left.
    const bool parsed = parser.parse(arguments);
    // A failed parse is let through only on the lenient reading, and only if some option was
    // unknown. A known option that merely lacks its value leaves unknownOptionNames() empty and is
    // a mistake on either reading.
    if (!parsed && !(ignoreUnknown && !parser.unknownOptionNames().isEmpty()))
        return mistake(parser.errorText());
    if (!ignoreUnknown && !parser.positionalArguments().isEmpty())
        return mistake(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    CommandLine line;
    // Help and version come before the values are checked, so --help with a bad --listen still
    // prints the help and exits with 0. addHelpOption() also adds --help-all, which has no option
    // object here and is asked for by name.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        line.outcome = CommandLine::Outcome::Exit;
        line.message = parser.helpText();
        return line;
    }
    if (parser.isSet(version)) {
        line.outcome = CommandLine::Outcome::Exit;
        line.message = QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                   QCoreApplication::applicationVersion());
        return line;
    }

    StartOptions& options = line.options;
    if (parser.isSet(partner)) {
        const QString text = parser.value(partner).trimmed();
        QString why;
        // The partner is read by the same rules as a STUN server, which yields the host without
        // its port.
        const std::optional<StunServerName> name = ParseStunServer(text, &why);
        if (!name)
            return mistake(QStringLiteral("--partner %1: %2").arg(text, why));
        options.partner = name->host;
        // A port only where one is written: "host:port" or "[v6]:port"; a bare IPv6 address has none.
        const bool portGiven = text.startsWith(u'[') ? text.contains(QStringLiteral("]:")) : text.count(u':') == 1;
        // host:2001 has one colon and [::1]:2001 has "]:", so both set the port; ::1 and [::1] do
        // not. Without a written port sendPort stays unset, and the port box keeps its remembered
        // or built-in text.
        if (portGiven)
            options.sendPort = QString::number(name->port);
    }
    if (parser.isSet(listen)) {
        const QString text = parser.value(listen).trimmed();
        const std::optional<quint16> port = PortFromText(text);
        if (!port)
            return mistake(QStringLiteral("--listen %1: not a port number from 1 to 65535").arg(text));
        options.listenPort = QString::number(*port);
    }
    if (parser.isSet(interval)) {
        const QString text = parser.value(interval).trimmed();
        bool ok = false;
        // toInt() gives 0 when it fails, and 0 is a valid interval here, so ok has to be checked
        // as well as the range.
        const int ms = text.toInt(&ok);
        if (!ok || ms < 0 || ms > MaxTimerInterval)
            return mistake(QStringLiteral("--interval %1: not a count of milliseconds from 0 to %2")
                               .arg(text)
                               .arg(MaxTimerInterval));
        options.interval = QString::number(ms);
    }
    if (parser.isSet(profile)) {
        // The name becomes part of a file name in OpenSettings, so a slash or a dot is refused. An
        // empty name given with the option is refused too: the default profile is chosen by
        // leaving the option out.
        options.profile = parser.value(profile);
        static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
        if (!name.match(options.profile).hasMatch())
            return mistake(QStringLiteral("--profile %1: a profile name is 1 to 64 letters, digits, - and _")
                               .arg(options.profile));
    }
    // Servers are kept in the order given and as typed, not in parsed form; one that does not read
    // as a server rejects the whole command line.
    for (const QString& server : parser.values(stunServer)) {
        QString why;
        if (!ParseStunServer(server, &why))
            return mistake(QStringLiteral("--stun-server %1: %2").arg(server, why));
        options.stunServers << server;
    }
    options.connect = parser.isSet(connect);
    options.defaults = parser.isSet(defaults);
    return line;
}

// The "profile-" prefix keeps named profiles apart from the default: a profile called Vellomir is
// stored as profile-Vellomir.ini, not in the default file.
std::unique_ptr<QSettings> OpenSettings(const QString& profile)
{
    // $XDG_CONFIG_HOME/Vellomir/Vellomir.ini (~/.config unless set), or …/Vellomir/profile-NAME.ini.
    const QString application = profile.isEmpty() ? QStringLiteral("Vellomir") : QStringLiteral("profile-") + profile;
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Vellomir"),
                                       application);
}

void RestoreSettings(frmMain& window, const QSettings& settings)
{
    const auto restoreText = [&settings](QLineEdit* box, const QString& key) {
        // A missing key would read as an empty text and blank the box, so its built-in text is
        // left alone. A text remembered as empty is restored as empty.
        if (settings.contains(key))
            box->setText(settings.value(key).toString());
    };
    restoreText(window.txtAddress, PartnerKey);
    restoreText(window.txtRemotePort, SendPortKey);
    restoreText(window.txtBindPort, ListenPortKey);
    // Through the box: its change rule sets the timer as a typed value would.
    restoreText(window.txtTimer, IntervalKey);
    // setChecked() signals only a change, so a switch already in its remembered state does not run
    // its action again.
    for (const SwitchKey& s : Switches) {
        const QString key = QString::fromLatin1(s.key);
        if (settings.contains(key))
            (window.*s.box)->setChecked(settings.value(key).toBool());
    }
}

// Stores what the boxes hold now, so values that came from the command line are remembered like
// typed ones, and texts are written without a check. The STUN servers are not among them:
// StunServersFor stores those.
void RememberSettings(const frmMain& window, QSettings& settings)
{
    settings.setValue(PartnerKey, window.txtAddress->text());
    settings.setValue(SendPortKey, window.txtRemotePort->text());
    settings.setValue(ListenPortKey, window.txtBindPort->text());
    settings.setValue(IntervalKey, window.txtTimer->text());
    for (const SwitchKey& s : Switches)
        settings.setValue(QString::fromLatin1(s.key), (window.*s.box)->isChecked());
    // Writes to the file now instead of leaving it to the event loop or the destructor.
    settings.sync();
}

// An option that was not given leaves its box as it is. The profile, connect and defaults options
// have no box and are not handled here.
void ApplyStartOptions(frmMain& window, const StartOptions& options)
{
    if (options.partner)
        window.txtAddress->setText(*options.partner);
    if (options.sendPort)
        window.txtRemotePort->setText(*options.sendPort);
    if (options.listenPort)
        window.txtBindPort->setText(*options.listenPort);
    if (options.interval)
        window.txtTimer->setText(*options.interval);
}

// The order decides who wins, as both steps write the same boxes: with 2000 remembered and
// --listen 2001, the box ends at 2001. With --defaults the first step is skipped and remembered
// STUN servers are passed over as well.
void PrepareWindow(frmMain& window, const StartOptions& options, QSettings& settings)
{
    if (!options.defaults)
        RestoreSettings(window, settings);
    ApplyStartOptions(window, options);
    window.setStunServers(StunServersFor(options.stunServers, settings, !options.defaults));
}

QStringList StunServersFor(const QStringList& named, QSettings& settings, bool useRemembered)
{
    // Named servers replace the remembered list as a whole: naming one where two were stored
    // leaves one. This happens with --defaults too, since useRemembered governs reading only.
    if (!named.isEmpty()) {
        settings.setValue(StunServersKey, named);
        return named;
    }
    QStringList remembered;
    // Settings can be edited by hand, so each entry is parsed again. Entries that fail are left
    // out of the answer but stay in the settings, and a key that was never stored gives an empty
    // list.
    if (useRemembered)
        for (const QString& server : settings.value(StunServersKey).toStringList())
            if (ParseStunServer(server))
                remembered << server;
    return remembered;
}
