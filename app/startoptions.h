// What the program is told at start: the command line, and the settings remembered from the
// last run. Both only fill the window's boxes and switches, as a user would; the window's own
// change rules then do the rest (the interval box sets the timer, a switch runs its action).
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class frmMain;

struct StartOptions {
    std::optional<QString> partner;    // --partner's host part, for "Partner's IP Address"
    std::optional<QString> sendPort;   // --partner's port, for "Port to send to"
    std::optional<QString> listenPort; // --listen
    std::optional<QString> interval;   // --interval, for the auto-update box
    QStringList stunServers;           // --stun-server, each checked already
    QString profile;                   // --profile; empty: the default profile
    bool connect = false;              // --connect: click Connect once the window is up
    bool defaults = false;             // --defaults: read nothing remembered
};

struct CommandLine {
    enum class Outcome { Run, Exit };
    Outcome outcome = Outcome::Run;
    int exitCode = 0;  // when Exit: 0 for --help and --version, 2 for a mistake
    QString message;   // when Exit: the help or version text (stdout) or the mistake (stderr)
    StartOptions options;
};

// Reads the arguments (the program's name first). With `ignoreUnknown`, options this program
// does not know pass unremarked: the toolkit's own (-platform, -style, …) are read later.
// Needs a QCoreApplication for the program's name and version in the texts.
CommandLine ParseCommandLine(const QStringList& arguments, bool ignoreUnknown = false);

// The settings of a profile: the default one, or a named one kept apart in a file of its own.
// A profile name is letters, digits, '-' and '_'; ParseCommandLine refuses any other.
std::unique_ptr<QSettings> OpenSettings(const QString& profile);

// The remembered network settings and engine switches into the window's boxes; what is not
// remembered keeps its built-in text or state.
void RestoreSettings(frmMain& window, const QSettings& settings);
// The window's network settings and engine switches, to be restored at the next start.
void RememberSettings(const frmMain& window, QSettings& settings);
// The command line's values into the boxes, over the remembered ones.
void ApplyStartOptions(frmMain& window, const StartOptions& options);

// The window as the program starts it: the remembered settings (unless --defaults), then the
// command line's values over them, then the STUN servers.
void PrepareWindow(frmMain& window, const StartOptions& options, QSettings& settings);

// The STUN servers to ask: those named (which are then remembered), else the remembered ones
// (those that still read as a server), else empty for the built-in pair.
QStringList StunServersFor(const QStringList& named, QSettings& settings, bool useRemembered);
