// The command line and the remembered settings: what each option puts into the window, the
// mistakes it refuses, and the settings a window leaves for the next start, per profile.
// Every run keeps its settings in a temporary XDG_CONFIG_HOME of its own.
#include <frmmain.h>
#include <lumvex/lumvex.h>
#include <startoptions.h>

#include <QtTest>

using namespace Qt::StringLiterals;

// Follows a start from its arguments to a filled window and on to the next start. ParseCommandLine
// yields either options to run with or an exit code and a message; OpenSettings opens the store of
// one profile; PrepareWindow puts remembered settings and options into a frmMain, and
// RememberSettings writes a window's boxes back. The checks read the boxes, the update timer and
// the view's switches. All tests share one temporary settings folder, which has to be set up
// before anything is opened, so the tests that save use profiles of their own.
class TestStartOptions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void optionsFillTheBoxes_data();
    void optionsFillTheBoxes();
    void mistakesAreRefused_data();
    void mistakesAreRefused();
    void helpAndVersionExit();
    void settingsAreRememberedAndRestored();
    void defaultsStartFromTheBuiltInSettings();
    void profilesKeepTheirSettingsApart();
    void commandLineWinsOverRemembered();

private:
    // Made together with the test object and removed with it, so the settings files last through
    // all the tests and leave nothing behind.
    QTemporaryDir config;
};

void TestStartOptions::initTestCase()
{
    QVERIFY(config.isValid());
    // Before the first QSettings: it reads where settings live once.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    // Both names go into the path of the settings file, which profilesKeepTheirSettingsApart looks
    // for, so they too must be set before a store is opened.
    QCoreApplication::setOrganizationName(u"Vellomir"_s);
    QCoreApplication::setApplicationName(u"Vellomir"_s);
}

// Each row gives all the boxes, not just the one its option sets, so an option that also changed a
// neighbour would be noticed.
void TestStartOptions::optionsFillTheBoxes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("sendPort");
    QTest::addColumn<QString>("listenPort");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<int>("timerMs");

    // Untouched boxes keep the built-in texts; the timer keeps its start interval until the box changes.
    QTest::newRow("nothing") << QStringList{} << u"127.0.0.1"_s << u"2000"_s << u"2000"_s << u"200"_s << 250;
    QTest::newRow("host and port") << QStringList{u"--partner"_s, u"198.51.100.7:2001"_s} << u"198.51.100.7"_s
                                   << u"2001"_s << u"2000"_s << u"200"_s << 250;
    QTest::newRow("host name without port") << QStringList{u"--partner=example.test"_s} << u"example.test"_s
                                            << u"2000"_s << u"2000"_s << u"200"_s << 250;
    QTest::newRow("IPv6 in brackets with port") << QStringList{u"--partner"_s, u"[2001:db8::5]:2400"_s}
                                                << u"2001:db8::5"_s << u"2400"_s << u"2000"_s << u"200"_s << 250;
    // Several colons without brackets are read as one address. Nothing is split off as a port, so
    // the send port stays at 2000.
    QTest::newRow("bare IPv6 has no port") << QStringList{u"--partner"_s, u"2001:db8::5"_s} << u"2001:db8::5"_s
                                           << u"2000"_s << u"2000"_s << u"200"_s << 250;
    // --listen fills the listening port and leaves the send port at 2000. The interval changes its
    // box from 200 to 120, and that change brings the timer from 250 to 120.
    QTest::newRow("listen and interval") << QStringList{u"--listen"_s, u"2001"_s, u"--interval"_s, u"120"_s}
                                         << u"127.0.0.1"_s << u"2000"_s << u"2001"_s << u"120"_s << 120;
    // Zero is an accepted value and not a sign for "not given": it reaches both the box and the
    // timer.
    QTest::newRow("interval 0") << QStringList{u"--interval"_s, u"0"_s} << u"127.0.0.1"_s << u"2000"_s << u"2000"_s
                                << u"0"_s << 0;
}

void TestStartOptions::optionsFillTheBoxes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, address);
    QFETCH(QString, sendPort);
    QFETCH(QString, listenPort);
    QFETCH(QString, interval);
    QFETCH(int, timerMs);

    // --defaults keeps remembered settings out of the result, so a row depends on its arguments
    // alone. The first entry stands for the program's name, as in a real argument list.
    const CommandLine line = ParseCommandLine(QStringList{u"vellomir"_s, u"--defaults"_s} + arguments);
    QVERIFY2(line.outcome == CommandLine::Outcome::Run, qPrintable(line.message));
    frmMain window;
    const std::unique_ptr<QSettings> settings = OpenSettings(u"options"_s);
    PrepareWindow(window, line.options, *settings);
    QCOMPARE(window.txtAddress->text(), address);
    QCOMPARE(window.txtRemotePort->text(), sendPort);
    QCOMPARE(window.txtBindPort->text(), listenPort);
    QCOMPARE(window.txtTimer->text(), interval);
    QCOMPARE(window.timAutoupdate->interval(), timerMs);
    // No row gives --connect, so filling in an address must not put the window online by itself.
    QVERIFY(!window.chkOnline->isChecked());
}

void TestStartOptions::mistakesAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Only a piece of the message is compared, usually the option with its refused value, so the
    // wording around it may change.
    QTest::addColumn<QString>("said");

    // One above 65535, the largest number a port can have.
    QTest::newRow("port too large") << QStringList{u"--listen"_s, u"65536"_s} << u"--listen 65536"_s;
    QTest::newRow("port not a number") << QStringList{u"--partner"_s, u"198.51.100.7:x"_s} << u"--partner"_s;
    // The zz makes this no IPv6 address, and with so many colons it is unclear where a port would
    // begin. The message therefore has to show the bracketed form.
    QTest::newRow("IPv6 without brackets and port")
        << QStringList{u"--partner"_s, u"2001:db8::5:zz"_s} << u"write [address]:port"_s;
    QTest::newRow("negative interval") << QStringList{u"--interval"_s, u"-5"_s} << u"--interval -5"_s;
    QTest::newRow("interval beyond the timer") << QStringList{u"--interval"_s, u"70000"_s} << u"65535"_s;
    // A profile's name becomes part of a file name, as in profile-b.ini, so a name with a slash
    // would lead to another folder.
    QTest::newRow("profile with a slash") << QStringList{u"--profile"_s, u"../x"_s} << u"--profile ../x"_s;
    QTest::newRow("unknown option") << QStringList{u"--colour"_s} << u"colour"_s;
    QTest::newRow("value missing") << QStringList{u"--listen"_s} << u"listen"_s;
    QTest::newRow("stray word") << QStringList{u"2000"_s} << u"\"2000\""_s;
}

void TestStartOptions::mistakesAreRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    const CommandLine line = ParseCommandLine(QStringList{u"vellomir"_s} + arguments);
    QVERIFY(line.outcome == CommandLine::Outcome::Exit);
    // Mistakes end with 2, while help and version end with 0, so a calling script can tell them
    // apart.
    QCOMPARE(line.exitCode, 2);
    QVERIFY2(line.message.contains(said), qPrintable(line.message));
}

void TestStartOptions::helpAndVersionExit()
{
    const CommandLine help = ParseCommandLine({u"vellomir"_s, u"--help"_s});
    QVERIFY(help.outcome == CommandLine::Outcome::Exit);
    QCOMPARE(help.exitCode, 0);
    for (const char* option : {"--partner", "--listen", "--interval", "--connect", "--profile", "--defaults"})
        QVERIFY2(help.message.contains(QLatin1String(option)), option);
    // Before the toolkit has read its own options, they pass.
    const CommandLine early = ParseCommandLine({u"vellomir"_s, u"-platform"_s, u"xcb"_s, u"--version"_s}, true);
    QVERIFY(early.outcome == CommandLine::Outcome::Exit);
    QCOMPARE(early.exitCode, 0);
}

void TestStartOptions::settingsAreRememberedAndRestored()
{
    {
        // This scope ends the first window and its QSettings before the second window is made; the
        // destructor of QSettings writes out what is still pending. What the second window shows
        // has then come through the store.
        frmMain first;
        first.txtAddress->setText(u"203.0.113.20"_s);
        first.txtRemotePort->setText(u"2001"_s);
        first.txtBindPort->setText(u"2002"_s);
        first.txtTimer->setText(u"120"_s);
        // These three boxes are set against their built-in state, so a box that was not remembered
        // would come up wrong. Check3, Check4 and Check5 stay untouched and must come back as they
        // were.
        first.Check1->setChecked(false);
        first.Check2->setChecked(true);
        first.Check6->setChecked(true);
        const std::unique_ptr<QSettings> settings = OpenSettings(u"remember"_s);
        RememberSettings(first, *settings);
    }
    frmMain second;
    const std::unique_ptr<QSettings> settings = OpenSettings(u"remember"_s);
    // Empty options stand for a start without arguments, so nothing but the store can change the
    // boxes.
    PrepareWindow(second, StartOptions{}, *settings);
    QCOMPARE(second.txtAddress->text(), u"203.0.113.20"_s);
    QCOMPARE(second.txtRemotePort->text(), u"2001"_s);
    QCOMPARE(second.txtBindPort->text(), u"2002"_s);
    QCOMPARE(second.txtTimer->text(), u"120"_s);
    // The box's own rule set the timer, as a typed value would.
    QCOMPARE(second.timAutoupdate->interval(), 120);
    QCOMPARE(second.Check1->isChecked(), false);
    QCOMPARE(second.Check3->isChecked(), true);
    QCOMPARE(second.Check4->isChecked(), true);
    QCOMPARE(second.Check5->isChecked(), false);
    QCOMPARE(second.Check2->isChecked(), true);
    QCOMPARE(second.Check6->isChecked(), true);
    // The switch's action ran: the view has it too.
    QCOMPARE(second.Lumvex->Bilinearfilter(), false);
    QCOMPARE(second.Lumvex->showweapon(), true);
}

void TestStartOptions::defaultsStartFromTheBuiltInSettings()
{
    {
        frmMain first;
        // Both values differ from the built-in ones, 2000 and checked; had --defaults still read
        // the store, they would show up in the second window.
        first.txtBindPort->setText(u"2009"_s);
        first.Check3->setChecked(false);
        // The store returned here lives to the end of the statement. Its destructor then writes
        // the settings out, before the next one is opened for the same profile.
        RememberSettings(first, *OpenSettings(u"reset"_s));
    }
    StartOptions options;
    options.defaults = true;
    frmMain window;
    PrepareWindow(window, options, *OpenSettings(u"reset"_s));
    QCOMPARE(window.txtBindPort->text(), u"2000"_s);
    QVERIFY(window.Check3->isChecked());
    // The interval box keeps its built-in text, so its change rule does not run and the timer
    // stays at its start value.
    QCOMPARE(window.timAutoupdate->interval(), 250);
}

void TestStartOptions::profilesKeepTheirSettingsApart()
{
    {
        frmMain b;
        b.txtBindPort->setText(u"2001"_s);
        RememberSettings(b, *OpenSettings(u"b"_s));
        frmMain a;
        a.txtBindPort->setText(u"2000"_s);
        // An empty name means the standard profile. It is saved after b on purpose: were the two
        // to share a store, this 2000 would replace b's 2001 and the check below would fail.
        RememberSettings(a, *OpenSettings(QString()));
    }
    QCOMPARE(OpenSettings(u"b"_s)->value(u"network/listenPort"_s).toString(), u"2001"_s);
    QCOMPARE(OpenSettings(QString())->value(u"network/listenPort"_s).toString(), u"2000"_s);
    // Where the README says they are.
    QVERIFY(QFile::exists(config.filePath(u"Vellomir/Vellomir.ini"_s)));
    QVERIFY(QFile::exists(config.filePath(u"Vellomir/profile-b.ini"_s)));
}

void TestStartOptions::commandLineWinsOverRemembered()
{
    {
        frmMain first;
        first.txtAddress->setText(u"198.51.100.1"_s);
        // Only the address and the interval are changed here. The address is then given again on
        // the command line and the interval is not, which covers both cases in one start.
        first.txtTimer->setText(u"300"_s);
        RememberSettings(first, *OpenSettings(u"over"_s));
    }
    // Without --defaults, so the remembered settings do take part and the option has something to
    // win over.
    const CommandLine line = ParseCommandLine({u"vellomir"_s, u"--partner"_s, u"198.51.100.2:2005"_s});
    frmMain window;
    PrepareWindow(window, line.options, *OpenSettings(u"over"_s));
    QCOMPARE(window.txtAddress->text(), u"198.51.100.2"_s);
    QCOMPARE(window.txtRemotePort->text(), u"2005"_s);
    // No --interval was given, so the remembered 300 holds: an option replaces its own settings
    // and leaves the others alone.
    QCOMPARE(window.timAutoupdate->interval(), 300);
}

QTEST_MAIN(TestStartOptions)
#include "tst_startoptions.moc"
