#include "frmmain.h"
#include "startoptions.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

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
    // Read first without a display: --help, --version and mistakes need none.
    {
        QCoreApplication early(argc, argv);
        nameTheProgram();
        if (const std::optional<int> code = finish(ParseCommandLine(early.arguments(), true)))
            return *code;
    }

    QApplication app(argc, argv);
    nameTheProgram();
    QApplication::setWindowIcon(ProgramIcon());
    // The desktop entry's name, so that the desktop shows the window under that entry's icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VELLOMIR_APP_ID));
    // Again, now that the toolkit has taken its own options: what is left must all be ours.
    const CommandLine line = ParseCommandLine(app.arguments());
    if (const std::optional<int> code = finish(line))
        return *code;
    const StartOptions& options = line.options;

    const std::unique_ptr<QSettings> settings = OpenSettings(options.profile);
    frmMain window;
    PrepareWindow(window, options, *settings);
    window.show();
    if (options.connect)
        QTimer::singleShot(0, window.cmdConnect, &QPushButton::click);
    const int code = app.exec();
    RememberSettings(window, *settings);
    return code;
}
