// The reference for the program's start time: the least a Qt widget program does to put a
// window on the screen (one label in a window of the program's size), started and timed the
// same way by scripts/measure-program.sh.
#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Hello, world"));
    window.setWindowTitle(QStringLiteral("Hello"));
    window.setFixedSize(321, 449);
    window.show();
    return QApplication::exec();
}
