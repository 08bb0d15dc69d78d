// Turns one of the program's PNG icons into the raw pixels its window icon is made of at start,
// so that the start decodes no image: 32-bit ARGB words in this machine's byte order, row by row.
//   rawicon ICON.png OUT.argb SIZE
#include <QFile>
#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fputs("usage: rawicon ICON.png OUT.argb SIZE\n", stderr);
        return 2;
    }
    const int size = std::atoi(argv[3]);
    const QImage image = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_ARGB32);
    if (image.isNull() || image.width() != size || image.height() != size) {
        std::fprintf(stderr, "rawicon: %s is no %d x %d image\n", argv[1], size, size);
        return 1;
    }
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "rawicon: cannot write %s: %s\n", argv[2], qPrintable(out.errorString()));
        return 1;
    }
    for (int y = 0; y < size; ++y)
        if (out.write(reinterpret_cast<const char*>(image.constScanLine(y)), qint64(size) * 4) != qint64(size) * 4) {
            std::fprintf(stderr, "rawicon: cannot write %s: %s\n", argv[2], qPrintable(out.errorString()));
            return 1;
        }
    return out.flush() ? 0 : 1;
}
