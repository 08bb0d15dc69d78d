#include "frmmain.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellomir"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/vellomir.png")));
    frmMain window;
    window.show();
    return app.exec();
}
