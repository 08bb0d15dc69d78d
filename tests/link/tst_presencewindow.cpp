// The partner's presence as a user sees it: two windows on loopback, one arriving, leaving and
// coming back, with the title and the line over the view telling which.
#include "linktesting.h"

#include <QLabel>

using namespace linktesting;
using namespace Qt::StringLiterals;

namespace {

QString presenceLine(frmMain& window)
{
    auto* line = window.findChild<QLabel*>(u"linkProblem"_s);
    return line && line->isVisible() ? line->text() : QString();
}

} // namespace

class TestPresenceWindow : public QObject {
    Q_OBJECT

private slots:
    void partnerArrivesLeavesAndComesBack()
    {
        WindowPair pair;
        setUp(*pair.a, u"127.0.0.1"_s, pair.portB, pair.portA);
        setUp(*pair.b, u"127.0.0.1"_s, pair.portA, pair.portB);
        QCOMPARE(pair.a->windowTitle(), u"Vellomir"_s);

        click(pair.a->cmdConnect);
        QCOMPARE(pair.a->windowTitle(), u"Vellomir \u2014 127.0.0.1 \u2014 waiting"_s);
        QVERIFY2(presenceLine(*pair.a).contains(u"nothing heard yet from 127.0.0.1:%1"_s.arg(pair.portB)),
                 qPrintable(presenceLine(*pair.a)));
#ifdef Q_OS_LINUX
        // Nothing listens on B's port yet, and this system says so.
        QTRY_COMPARE_WITH_TIMEOUT(pair.a->windowTitle(), u"Vellomir \u2014 127.0.0.1 \u2014 refused"_s, 5000);
        QVERIFY2(presenceLine(*pair.a).contains(u"nothing listens on 127.0.0.1:%1"_s.arg(pair.portB)),
                 qPrintable(presenceLine(*pair.a)));
#endif
        QTest::keyClicks(pair.a->txtOut, u"typed before you came"_s);

        // B arrives: each hears the other, and B gets what A typed before it came.
        click(pair.b->cmdConnect);
        QTRY_COMPARE_WITH_TIMEOUT(pair.a->windowTitle(), u"Vellomir \u2014 127.0.0.1 \u2014 here"_s, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(pair.b->windowTitle(), u"Vellomir \u2014 127.0.0.1 \u2014 here"_s, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(pair.b->txtIn->toPlainText(), u"typed before you came"_s, 5000);
        QCOMPARE(presenceLine(*pair.a), u"Your partner is here"_s);

        QTest::qWait(1000); // B stays a moment, and A learns the rhythm of its ticks
        // B's window closes: nothing listens on its port any more (where the system says so),
        // and A's partner goes silent.
        pair.b.reset();
        QTRY_VERIFY_WITH_TIMEOUT(pair.a->windowTitle().contains(u"silent for"_s), 3000);
#ifdef Q_OS_LINUX
        QTRY_VERIFY_WITH_TIMEOUT(presenceLine(*pair.a).contains(u"nothing listens on"_s), 3000);
#endif
        QTest::keyClicks(pair.a->txtOut, u", and after"_s);

        // B starts again: it sees the whole text at once, not only what is typed from now on.
        pair.b = shownWindow();
        setUp(*pair.b, u"127.0.0.1"_s, pair.portA, pair.portB);
        click(pair.b->cmdConnect);
        QTRY_COMPARE_WITH_TIMEOUT(pair.b->txtIn->toPlainText(), u"typed before you came, and after"_s, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(pair.a->windowTitle(), u"Vellomir \u2014 127.0.0.1 \u2014 here"_s, 5000);

        click(pair.a->cmdDisconnect);
        QCOMPARE(pair.a->windowTitle(), u"Vellomir"_s);
        QCOMPARE(presenceLine(*pair.a), QString());
    }

    // A problem wins the line while it lasts; the presence comes back after it.
    void problemWinsTheLine()
    {
        WindowPair pair;
        QVERIFY(pair.connectBoth());
        QTRY_COMPARE_WITH_TIMEOUT(presenceLine(*pair.a), u"Your partner is here"_s, 5000);
        pair.a->txtOut->setPlainText(QString(70000, u'a'));
        QVERIFY2(presenceLine(*pair.a).contains(u"too long"_s), qPrintable(presenceLine(*pair.a)));
        pair.a->txtOut->setPlainText(u"short"_s);
        QCOMPARE(presenceLine(*pair.a), u"Your partner is here"_s);
    }
};

QTEST_MAIN(TestPresenceWindow)
#include "tst_presencewindow.moc"
