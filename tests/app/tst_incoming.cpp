// What the reader sees of the partner and what the writer sends: the partner's caret drawn
// while the focus is elsewhere, a selection in In that survives the partner's ticks and
// edits, a non-breaking space that travels as one, and letters the code page lacks marked.
#include "linktesting.h"

#include <partnercaret.h>

#include <QToolTip>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace linktesting;

class TestIncoming : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { window.reset(); peer.reset(); }
    void partnersCaretIsDrawnWithoutTheFocus();
    void selectionSurvivesTicksAndEdits();
    void nonBreakingSpaceTravelsAsOne();
    void lettersTheCodePageLacksAreMarked_data();
    void lettersTheCodePageLacksAreMarked();

private:
    // Sends one message from the partner and waits until the window has read it.
    void fromPartner(const std::string& text, std::int32_t caret);
    std::unique_ptr<frmMain> window;
    std::unique_ptr<RawPeer> peer;
    quint16 port = 0;
};

void TestIncoming::init()
{
    window = shownWindow();
    peer = std::make_unique<RawPeer>(QHostAddress::LocalHost);
    port = freePort();
    setUp(*window, u"127.0.0.1"_s, peer->port(), port);
    click(window->cmdConnect);
    QVERIFY(window->chkOnline->isChecked());
}

void TestIncoming::fromPartner(const std::string& text, std::int32_t caret)
{
    QSignalSpy read(window->Winsock1, &DatagramSocket::ArrivalsRead);
    QVERIFY(peer->send(message(text, caret), port, QHostAddress::LocalHost));
    QVERIFY(read.wait(5000));
}

void TestIncoming::partnersCaretIsDrawnWithoutTheFocus()
{
    window->activateWindow();
    window->txtOut->setFocus();
    // The pixels of the mark's place drawn in the highlight colour.
    const auto markedPixels = [this] {
        const QRect mark = window->partnerCaret->markRect();
        const QImage shown = window->txtIn->viewport()->grab().toImage();
        const qreal ratio = shown.devicePixelRatio();
        const QColor highlight = window->txtIn->palette().color(QPalette::Highlight);
        int marked = 0;
        for (int y = mark.top(); y <= mark.bottom(); ++y)
            for (int x = mark.left(); x <= mark.right(); ++x)
                marked += QColor(shown.pixel(QPoint(x, y) * ratio)) == highlight;
        return marked;
    };
    // Before the partner has sent anything there is no caret of theirs to show.
    QCOMPARE(markedPixels(), 0);

    fromPartner("Hello there", 5);
    QCOMPARE(window->partnerCaret->position(), 5);
    QVERIFY(!window->txtIn->hasFocus());

    // The mark stands where the box would put its caret, in the highlight colour.
    const QRect mark = window->partnerCaret->markRect();
    const QRect caretAt = window->txtIn->cursorRect(window->txtIn->textCursor());
    // Its pole stands just left of the caret, off the letter after it.
    QVERIFY2(std::abs(mark.right() - caretAt.left()) <= 2, "the mark is not at the caret");
    const int marked = markedPixels();
    QVERIFY2(marked >= mark.height(), qPrintable(u"%1 pixels of the mark drawn"_s.arg(marked)));

    // It moves with the partner's caret.
    fromPartner("Hello there", 11);
    QCOMPARE(window->partnerCaret->position(), 11);
    QVERIFY(window->partnerCaret->markRect().left() > mark.left());
}

void TestIncoming::selectionSurvivesTicksAndEdits()
{
    fromPartner("Hello there", 11);
    // The reader selects "Hello" to copy it.
    QTextCursor selection = window->txtIn->textCursor();
    selection.setPosition(0);
    selection.setPosition(5, QTextCursor::KeepAnchor);
    window->txtIn->setTextCursor(selection);

    fromPartner("Hello there", 11); // a tick carrying the whole text again
    QCOMPARE(window->txtIn->textCursor().selectedText(), u"Hello"_s);
    fromPartner("Hello there", 6); // the partner moves the caret
    QCOMPARE(window->txtIn->textCursor().selectedText(), u"Hello"_s);
    QCOMPARE(window->partnerCaret->position(), 6);
    fromPartner("Oh, Hello there", 3); // an edit before it
    fromPartner("Oh, Hello there!", 16); // and one after it
    QCOMPARE(BoxText(*window->txtIn), u"Oh, Hello there!"_s);
    QCOMPARE(window->txtIn->textCursor().selectedText(), u"Hello"_s);
    QCOMPARE(window->partnerCaret->position(), 16);

    // Once the reader lets go, the box's caret follows the partner's again.
    QTextCursor caret = window->txtIn->textCursor();
    caret.clearSelection();
    window->txtIn->setTextCursor(caret);
    fromPartner("Oh, Hello there!", 2);
    QCOMPARE(window->txtIn->textCursor().position(), 2);
}

void TestIncoming::nonBreakingSpaceTravelsAsOne()
{
    QSignalSpy sent(&peer->socket, &QUdpSocket::readyRead);
    window->txtOut->setFocus();
    typeText(window->txtOut, u"10\u00a0km"_s);
    QByteArray last;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (peer->socket.hasPendingDatagrams())
                last = peer->socket.receiveDatagram().data();
            return last.contains("km");
        }(),
        5000);
    QVERIFY2(last.contains(QByteArray("10\xa0km")), last.toHex().constData());

    // Coming in, it stays one too, and a repeat of the text changes nothing.
    fromPartner("10\xa0km", 5);
    QCOMPARE(BoxText(*window->txtIn), u"10\u00a0km"_s);
    QSignalSpy edits(window->txtIn->document(), &QTextDocument::contentsChange);
    fromPartner("10\xa0km", 5);
    QCOMPARE(edits.count(), 0);
}

void TestIncoming::lettersTheCodePageLacksAreMarked_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("marked"); // positions underlined
    QTest::newRow("Windows-1252 letters") << u"caf\u00e9 \u20ac5"_s << QList<int>{};
    QTest::newRow("a letter it lacks") << u"\u0142\u00f3d\u017a"_s << QList<int>{0, 3};
    QTest::newRow("stand-ins for the marks") << u"\u00fa\u00fe\u00ff"_s << QList<int>{0, 1, 2};
    QTest::newRow("beyond the BMP") << u"ok \U0001F600"_s << QList<int>{3};
}

void TestIncoming::lettersTheCodePageLacksAreMarked()
{
    QFETCH(QString, typed);
    QFETCH(QList<int>, marked);
    window->txtOut->setFocus();
    window->txtOut->insertPlainText(typed);
    QList<int> underlined;
    for (const QTextEdit::ExtraSelection& s : window->txtOut->extraSelections()) {
        QCOMPARE(s.format.underlineStyle(), QTextCharFormat::WaveUnderline);
        underlined << s.cursor.selectionStart();
    }
    QCOMPARE(underlined, marked);
    QCOMPARE(window->txtOut->toolTip().isEmpty(), marked.isEmpty());
    // The first time, the writer is told at once, beside the caret.
    QCOMPARE(QToolTip::isVisible(), !marked.isEmpty());
    if (!marked.isEmpty())
        QCOMPARE(QToolTip::text(), window->txtOut->toolTip());
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    // Mended, the mark goes.
    window->txtOut->setPlainText(u"plain"_s);
    QVERIFY(window->txtOut->extraSelections().isEmpty());
    QVERIFY(window->txtOut->toolTip().isEmpty());
    // Once told, the marks alone show it again.
    window->txtOut->insertPlainText(typed);
    QCOMPARE(window->txtOut->extraSelections().size(), marked.size());
    QVERIFY(!QToolTip::isVisible());
}

QTEST_MAIN(TestIncoming)
#include "tst_incoming.moc"
