// What the reader sees of the partner and what the writer sends: the partner's caret drawn
// while the focus is elsewhere, a selection in In that survives the partner's ticks and
// edits, a non-breaking space that travels as one, letters the code page lacks marked, long
// lines that go out and come in unchanged although the boxes hold them in several blocks, and
// a window that goes on answering while it shows a huge line from the partner.
#include "linktesting.h"

#include <displayblocks.h>
#include <partnercaret.h>
#include <wiretext.h>

#include <QElapsedTimer>
#include <QTextBlock>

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
    void longLinesGoAndComeUnchanged_data();
    void longLinesGoAndComeUnchanged();
    void hugeLineLeavesTheWindowAnswering();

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

namespace {

QString unbroken(int length)
{
    QString text(length, u'a');
    for (int i = 0; i < length; ++i)
        text[i] = QChar(char16_t(u'a' + i % 26));
    return text;
}

// The text position where the first block that goes on its line begins, -1 if none.
int firstBoundary(const TextBox& box)
{
    for (QTextBlock block = box.document()->begin().next(); block.isValid(); block = block.next())
        if (block.blockFormat().boolProperty(displayblocks::ContinuesLine))
            return box.textPosition(block.position());
    return -1;
}

} // namespace

void TestIncoming::longLinesGoAndComeUnchanged_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caretFromBoundary"); // the caret, from the first boundary in the box

    QString words;
    while (words.size() < 3000)
        words += u"meet me by the fountain "_s;
    QString pairs;
    for (int i = 0; i < 700; ++i)
        pairs += u"\U0001F600"_s;
    const QString mixed = u"top line\n"_s + unbroken(2000) + u"\n\n"_s + words + u"\n"_s;
    QTest::newRow("unbroken, at the boundary") << unbroken(3000) << 0;
    QTest::newRow("unbroken, before the boundary") << unbroken(3000) << -1;
    QTest::newRow("unbroken, after the boundary") << unbroken(3000) << 1;
    QTest::newRow("words, at the boundary") << words << 0;
    QTest::newRow("lines, at the boundary") << mixed << 0;
    QTest::newRow("lines, far after the boundary") << mixed << 2500;
    QTest::newRow("non-breaking spaces and marks") << (QString(1500, QChar(0xa0)) + u"\u00fa\u00fe\u00ff"_s +
                                                       QString(1500, QChar(0xe9)))
                                                   << 0;
    QTest::newRow("surrogate pairs") << pairs << 0;
}

void TestIncoming::longLinesGoAndComeUnchanged()
{
    QFETCH(QString, text);
    QFETCH(int, caretFromBoundary);

    // Going out: a letter typed at the caret sends the whole text as it would be sent from a
    // box that held it in one block, byte for byte, and the caret counted the same way.
    window->txtOut->setText(text);
    const int boundary = firstBoundary(*window->txtOut);
    QVERIFY2(boundary > 0, "the text is held in one block");
    const int caret = boundary + caretFromBoundary;
    QTextCursor at = window->txtOut->textCursor();
    at.setPosition(window->txtOut->documentPosition(caret));
    window->txtOut->setTextCursor(at);
    window->txtOut->setFocus();
    while (peer->socket.hasPendingDatagrams())
        peer->socket.receiveDatagram();
    QTest::keyClick(window->txtOut, Qt::Key_X);
    QString typed = text;
    typed.insert(caret, u'x');
    const OutgoingText expected = ToWire(typed, caret + 1);
    std::optional<StateMessage> sent;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (peer->socket.hasPendingDatagrams())
                sent = CutStateMessage(peer->socket.receiveDatagram().data().toStdString());
            return sent.has_value();
        }(),
        5000);
    QVERIFY(sent->text == expected.bytes);
    QCOMPARE(sent->caret, double(expected.caret));

    // Coming in: the box shows the text, and the partner's caret stands where it was sent,
    // also at and around the boundaries of the blocks.
    fromPartner(expected.bytes, std::int32_t(expected.caret));
    QCOMPARE(BoxText(*window->txtIn), FromWire(expected.bytes));
    const int caretTyped = int(BoxCaretFromWire(expected.bytes, expected.caret));
    QCOMPARE(window->partnerCaret->position(), caretTyped);
    // At a boundary the caret belongs at the start of the continuing block, as a wrapped line's.
    QCOMPARE(window->txtIn->textCursor().position(), window->txtIn->documentPosition(caretTyped));
    QVERIFY(window->txtIn->document()->blockCount() > int(typed.count(u'\n')) + 1);
    // The partner takes the letter back again: the box shows the text as it was.
    const OutgoingText back = ToWire(text, caret);
    fromPartner(back.bytes, std::int32_t(back.caret));
    QCOMPARE(BoxText(*window->txtIn), FromWire(back.bytes));
    const int caretIn = int(BoxCaretFromWire(back.bytes, back.caret));
    QCOMPARE(window->partnerCaret->position(), caretIn);
    QCOMPARE(window->txtIn->textCursor().position(), window->txtIn->documentPosition(caretIn));
}

void TestIncoming::hugeLineLeavesTheWindowAnswering()
{
    // One line of 900 KB with nowhere to break it, the caret at its end: the longest text the
    // window takes, in the costliest shape to lay out.
    const QString text = unbroken(921600);
    const QByteArray whole = message(ToWire(text, 0).bytes, 0);
    QSignalSpy arrived(window->Winsock1, &DatagramSocket::DataArrival);
    for (qsizetype offset = 0; offset + MaxDatagramPayload < whole.size(); offset += MaxDatagramPayload) {
        const int before = int(arrived.count());
        QVERIFY(peer->send(whole.mid(offset, MaxDatagramPayload), port, QHostAddress::LocalHost));
        QTRY_VERIFY_WITH_TIMEOUT(arrived.count() > before, 10000);
    }

    // A timer of the window's thread goes on firing while the text is shown: the longest time
    // between two of its ticks says how long the window could not answer.
    QTimer ticker;
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    connect(&ticker, &QTimer::timeout, this, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    ticker.start(10);
    sinceTick.start();
    QVERIFY(peer->send(whole.mid(whole.size() - (whole.size() % MaxDatagramPayload == 0 ? MaxDatagramPayload
                                                                                          : whole.size() % MaxDatagramPayload)),
                       port, QHostAddress::LocalHost));
    QTRY_COMPARE_WITH_TIMEOUT(window->txtIn->document()->characterCount() > 1, true, 60000);
    QTest::qWait(100); // the repaint of what is shown, and a few ticks after it
    QVERIFY2(longestGap < 5000, qPrintable(u"the window did not answer for %1 ms"_s.arg(longestGap)));
    QCOMPARE(BoxText(*window->txtIn), text);
    QCOMPARE(window->partnerCaret->position(), 0);
}

QTEST_MAIN(TestIncoming)
#include "tst_incoming.moc"
