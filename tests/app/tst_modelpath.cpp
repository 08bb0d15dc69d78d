// The avatar's model file as the program finds it beside itself: something that is no model
// file (a pipe that would block a read, a folder) gives a window and a message that says what
// is wrong, instead of holding the start up. This test's executable has a folder of its own, so
// it can lay out progs/ there.
#include <frmmain.h>

#include <QCoreApplication>
#include <QDir>
#include <QListWidget>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

class TestModelPath : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QDir(progs()).removeRecursively();
        QVERIFY(QDir().mkpath(progs()));
    }
    void cleanupTestCase() { QDir(progs()).removeRecursively(); }

    void notAModelFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("cause");
        QTest::newRow("a pipe") << u"fifo"_s << u"is not a regular file"_s;
        QTest::newRow("a folder") << u"folder"_s << u"is a folder, not a model file"_s;
        QTest::newRow("missing") << u"none"_s << u"file not found"_s;
    }

    void notAModelFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, cause);
        const QString model = progs() + u"/Zadirova.mdl"_s;
        if (kind == u"fifo"_s)
            QVERIFY2(::mkfifo(QFile::encodeName(model).constData(), 0600) == 0, "mkfifo failed");
        else if (kind == u"folder"_s)
            QVERIFY(QDir().mkpath(model));

        // Would never return, were the pipe opened for reading: no writer ever comes.
        frmMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        bool said = false;
        QString lines;
        for (int i = 0; i < window.List1->count(); ++i) {
            const QString line = window.List1->item(i)->text();
            lines += line + u'\n';
            said = said || (line.startsWith(u"Could not load model"_s) && line.contains(cause));
        }
        QVERIFY2(said, qPrintable(lines));
    }

private:
    static QString progs() { return QCoreApplication::applicationDirPath() + u"/progs"_s; }
};

QTEST_MAIN(TestModelPath)
#include "tst_modelpath.moc"
