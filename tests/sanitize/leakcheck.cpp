// A program that loses one block from a slot that the event loop runs, with the main window
// shown, so that Qt, glib, fontconfig and the platform plugin are all on the stack or loaded
// when the leak checker looks. The sanitizer build's test expects the leak to be reported
// with this function in its stack: a suppression that hides third-party leaks by a library
// that calls back into our code (glib's main loop, Qt's event dispatch) would hide it too.
#include <frmmain.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

char* volatile lostBlock = nullptr;

[[gnu::noinline]] void loseOneBlockFromTheEventLoop()
{
    lostBlock = new char[48];
    lostBlock[0] = 'x';
    lostBlock = nullptr;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    frmMain window;
    window.show();
    QTimer::singleShot(0, &app, [] { loseOneBlockFromTheEventLoop(); });
    QTimer::singleShot(50, &app, &QCoreApplication::quit);
    const int status = app.exec();
    std::puts("leakcheck: the event loop ended");
    return status;
}
