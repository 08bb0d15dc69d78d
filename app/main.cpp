#include "frmmain.h"
#include "startoptions.h"

#include <lumvex/lumvex.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <system_error>
#include <thread>

#ifdef VELLOMIR_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// Ctrl+C in the terminal, a kill or the session ending close the window as its close box does,
// so that this run's settings are remembered. The handler only writes a byte; the event loop
// reads it and closes the window.
int stopSignalPair[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopSignalPair[1], &byte, 1);
}

void closeOnStopSignals(QWidget& window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, stopSignalPair) != 0)
        return;
    auto* notifier = new QSocketNotifier(stopSignalPair[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(stopSignalPair[0], &byte, 1);
        window.close();
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}
#else
void closeOnStopSignals(QWidget&) {}
#endif

// The first text the window measures makes the toolkit load the desktop's font configuration,
// dozens of files that take about as long to read as the window takes to build. Read on a
// thread of its own while the toolkit starts, it is ready when the window needs it; the
// toolkit then takes the configuration already loaded.
std::jthread readFontConfiguration()
{
#ifdef VELLOMIR_FONTCONFIG
    try {
        return std::jthread([] { FcInit(); });
    } catch (const std::system_error&) {
        // No thread to be had: the toolkit reads it when it needs it, as it would anyway.
    }
#endif
    return {};
}

void nameTheProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vellomir"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vellomir"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELLOMIR_VERSION));
}

// Prints what the command line said and gives the exit code, or nothing when the program runs.
std::optional<int> finish(const CommandLine& line)
{
    if (line.outcome == CommandLine::Outcome::Run)
        return std::nullopt;
    std::fputs(qPrintable(line.message), line.exitCode == 0 ? stdout : stderr);
    return line.exitCode;
}

} // namespace

int main(int argc, char* argv[])
{
    // Read first without a display: --help, --version and mistakes need none. Started with
    // nothing on its command line, as from the desktop, the program has nothing to read yet.
    if (argc > 1) {
        QCoreApplication early(argc, argv);
        nameTheProgram();
        if (const std::optional<int> code = finish(ParseCommandLine(early.arguments(), true)))
            return *code;
    }

    // The 3D view's scene takes a while to build and needs nothing of the toolkit: it is built
    // while the toolkit starts and the window is made.
    Lumvex::PrepareScene();
    std::jthread fontConfiguration = readFontConfiguration();
    QApplication app(argc, argv);
    nameTheProgram();
    // The desktop entry's name, so that the desktop shows the window under that entry's icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VELLOMIR_APP_ID));
    // Again, now that the toolkit has taken its own options: what is left must all be ours.
    const CommandLine line = ParseCommandLine(app.arguments());
    if (const std::optional<int> code = finish(line))
        return *code;
    const StartOptions& options = line.options;

    const std::unique_ptr<QSettings> settings = OpenSettings(options.profile);
    if (fontConfiguration.joinable())
        fontConfiguration.join(); // the window's first captions need it
    frmMain window;
    PrepareWindow(window, options, *settings);
    closeOnStopSignals(window);
    window.show();
    // The icon for this window and any the program opens later, sent to the window system now
    // that the window is on its way: it is a third of a megabyte, which the window need not
    // wait for. Its first picture is drawn in the event loop, after this.
    QApplication::setWindowIcon(ProgramIcon());
    if (options.connect)
        QTimer::singleShot(0, window.cmdConnect, &QPushButton::click);
    const int code = app.exec();
    RememberSettings(window, *settings);
    return code;
}
