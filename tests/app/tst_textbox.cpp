// The text boxes hold a long line in several blocks. Wherever the text is read (its text, the
// clipboard, caret positions) the boundaries between the blocks of one line must not show, and
// edits at a boundary must do what they do anywhere else in a line.
#include <boxtext.h>
#include <displayblocks.h>
#include <textbox.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTextBlock>
#include <QtTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Letters with no space to break at: every boundary falls inside a word.
QString unbroken(int length, char16_t first = u'a')
{
    QString text(length, u'a');
    for (int i = 0; i < length; ++i)
        text[i] = QChar(char16_t(first + i % 26));
    return text;
}

QString words(int length)
{
    QString text;
    while (text.size() < length)
        text += u"walk to the old tower "_s;
    text.truncate(length);
    return text;
}

// The text positions where a block that goes on its line begins.
QList<int> boundaries(const TextBox& box)
{
    QList<int> at;
    for (QTextBlock block = box.document()->begin().next(); block.isValid(); block = block.next())
        if (block.blockFormat().boolProperty(displayblocks::ContinuesLine))
            at << box.textPosition(block.position());
    return at;
}

} // namespace

class TestTextBox : public QObject {
    Q_OBJECT

private slots:
    void textReadsAsSet_data();
    void textReadsAsSet();
    void editsAtABoundary_data();
    void editsAtABoundary();
    void arrowsStepOneLetterAcrossABoundary();
    void copyGivesTheLineWhole();
    void longTypedLineIsCut();
    void screenReadersReadTheTextAsTyped();
    void theBoxKeepsTheWindowsFont();
};

void TestTextBox::textReadsAsSet_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cut"); // held in more blocks than it has lines

    QTest::newRow("empty") << QString() << false;
    QTest::newRow("short") << u"Hello there"_s << false;
    QTest::newRow("lines") << u"one\ntwo\n\nfour\n"_s << false;
    QTest::newRow("long words") << words(5000) << true;
    QTest::newRow("long unbroken") << unbroken(5000) << true;
    QTest::newRow("long lines and blank ones") << (unbroken(3000) + u"\n\n"_s + words(2000) + u"\n"_s) << true;
    QTest::newRow("non-breaking spaces") << QString(3000, QChar(0xa0)) << true;
    // Pairs that straddle every possible cut.
    QString pairs;
    for (int i = 0; i < 1500; ++i)
        pairs += u"\U0001F600"_s;
    QTest::newRow("surrogate pairs") << pairs << true;
    QTest::newRow("odd pairs") << (u"x"_s + pairs) << true;
}

void TestTextBox::textReadsAsSet()
{
    QFETCH(QString, text);
    QFETCH(bool, cut);
    TextBox box;
    box.setText(text);
    QCOMPARE(BoxText(box), text);
    QCOMPARE(box.text(), text);
    QCOMPARE(box.document()->blockCount() > int(text.count(u'\n')) + 1, cut);
    for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next()) {
        QVERIFY2(block.length() - 1 <= displayblocks::MaxBlock, "a block is longer than it may be");
        // No pair split between two blocks.
        QVERIFY(!block.text().endsWith(QChar(0xd83d)));
    }
    // Every text position goes to the document and back unchanged; a boundary maps to the
    // start of the block that continues the line.
    for (int position = 0; position <= text.size(); ++position)
        QCOMPARE(box.textPosition(box.documentPosition(position)), position);
    for (int at : boundaries(box)) {
        const QTextBlock block = box.document()->findBlock(box.documentPosition(at));
        QCOMPARE(box.documentPosition(at), block.position());
        QCOMPARE(box.textPosition(block.position() - 1), at);
    }
    QCOMPARE(displayblocks::TextBetween(*box.document(), 0, box.document()->characterCount() - 1), text);
}

void TestTextBox::editsAtABoundary_data()
{
    QTest::addColumn<int>("from");       // selection, in text positions from the boundary
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("beforeIt");  // the caret at the end of the block before, not the start of the next
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("removeFrom"); // what the edit does to the text, from the boundary
    QTest::addColumn<int>("removeTo");
    QTest::addColumn<QString>("inserted");

    QTest::newRow("backspace") << 0 << 0 << false << int(Qt::Key_Backspace) << QString() << -1 << 0 << QString();
    QTest::newRow("backspace, caret before it") << 0 << 0 << true << int(Qt::Key_Backspace) << QString() << -1 << 0
                                                << QString();
    QTest::newRow("delete") << 0 << 0 << false << int(Qt::Key_Delete) << QString() << 0 << 1 << QString();
    QTest::newRow("delete, caret before it") << 0 << 0 << true << int(Qt::Key_Delete) << QString() << 0 << 1
                                             << QString();
    QTest::newRow("letter") << 0 << 0 << false << 0 << u"Z"_s << 0 << 0 << u"Z"_s;
    QTest::newRow("letter, caret before it") << 0 << 0 << true << 0 << u"Z"_s << 0 << 0 << u"Z"_s;
    QTest::newRow("enter") << 0 << 0 << false << int(Qt::Key_Return) << QString() << 0 << 0 << u"\n"_s;
    QTest::newRow("enter, caret before it") << 0 << 0 << true << int(Qt::Key_Return) << QString() << 0 << 0
                                            << u"\n"_s;
    QTest::newRow("selection over it typed over") << -3 << 3 << false << 0 << u"Z"_s << -3 << 3 << u"Z"_s;
    QTest::newRow("selection over it deleted") << -3 << 3 << false << int(Qt::Key_Delete) << QString() << -3 << 3
                                               << QString();
    // From the start of the line's first block into the next: the toolkit leaves the later
    // block's format on what remains, which would join the line to the one before.
    QTest::newRow("from the line's start over it") << -1000 << 5 << false << int(Qt::Key_Delete) << QString()
                                                   << -1000 << 5 << QString();
    QTest::newRow("from the line's start over it, typed over") << -1000 << 5 << false << 0 << u"Z"_s << -1000 << 5
                                                               << u"Z"_s;
    // From the start of the continuing block into the one after.
    QTest::newRow("from its start over the next") << 0 << 700 << false << int(Qt::Key_Backspace) << QString() << 0
                                                  << 700 << QString();
}

void TestTextBox::editsAtABoundary()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, beforeIt);
    QFETCH(int, key);
    QFETCH(QString, typed);
    QFETCH(int, removeFrom);
    QFETCH(int, removeTo);
    QFETCH(QString, inserted);

    // A first line, then a long one: the first boundary lies in the second line.
    const QString text = u"first line\n"_s + unbroken(3000);
    TextBox box;
    box.resize(273, 65);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.setText(text);
    const QList<int> at = boundaries(box);
    QVERIFY(at.size() >= 2);
    const int lineStart = 11;
    const int boundary = at.front();
    QVERIFY(boundary > lineStart + 1);
    const auto place = [&](int offset) { return std::max(lineStart, boundary + offset); };

    QTextCursor cursor = box.textCursor();
    if (from == to) {
        cursor.setPosition(box.documentPosition(boundary) - (beforeIt ? 1 : 0));
    } else {
        cursor.setPosition(box.documentPosition(place(from)));
        cursor.setPosition(box.documentPosition(place(to)), QTextCursor::KeepAnchor);
    }
    box.setTextCursor(cursor);
    if (key != 0)
        QTest::keyClick(&box, Qt::Key(key));
    for (QChar c : typed)
        QTest::keyClick(&box, char(c.unicode()));

    QString expected = text;
    expected.replace(place(removeFrom), place(removeTo) - place(removeFrom), inserted);
    QCOMPARE(BoxText(box), expected);
    QCOMPARE(box.caretPosition(), place(removeFrom) + int(inserted.size()));

    // One undo takes back the edit with whatever cutting and joining of blocks came with it.
    QTest::keyClick(&box, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(BoxText(box), text);
    QTest::keyClick(&box, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(BoxText(box), expected);
}

void TestTextBox::arrowsStepOneLetterAcrossABoundary()
{
    TextBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.setText(unbroken(2000));
    const int boundary = boundaries(box).front();
    QTextCursor cursor = box.textCursor();
    cursor.setPosition(box.documentPosition(boundary - 1));
    box.setTextCursor(cursor);
    for (int step = 0; step < 3; ++step) {
        QTest::keyClick(&box, Qt::Key_Right);
        QCOMPARE(box.caretPosition(), boundary + step);
    }
    for (int step = 0; step < 3; ++step) {
        QTest::keyClick(&box, Qt::Key_Left);
        QCOMPARE(box.caretPosition(), boundary + 1 - step);
    }
    // A selection grows one letter a step too.
    QTest::keyClick(&box, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&box, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(BoxText(box).mid(boundary - 1, 2),
             displayblocks::TextBetween(*box.document(), box.textCursor().anchor(), box.textCursor().position()));
}

void TestTextBox::copyGivesTheLineWhole()
{
    TextBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QString text = u"top\n"_s + unbroken(1500) + u"\u00a0end\nlast"_s;
    box.setText(text);
    QVERIFY(boundaries(box).size() >= 2);
    QTextCursor all = box.textCursor();
    all.select(QTextCursor::Document);
    box.setTextCursor(all);
    QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), text);

    // Pasted back over it, the text comes out as it went in, cut into blocks again.
    QTest::keyClick(&box, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(BoxText(box), text + text);
    QVERIFY(boundaries(box).size() >= 4);
}

void TestTextBox::longTypedLineIsCut()
{
    TextBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QString text = words(displayblocks::MaxBlock * 3);
    for (QChar c : text)
        QTest::keyClick(&box, char(c.unicode()));
    QCOMPARE(BoxText(box), text);
    QVERIFY(box.document()->blockCount() >= 3);
    for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next())
        QVERIFY(block.length() - 1 <= displayblocks::MaxBlock);
    // Deleted back to a few letters, the line is one block again.
    for (int i = 0; i < text.size() - 5; ++i)
        QTest::keyClick(&box, Qt::Key_Backspace);
    QCOMPARE(BoxText(box), text.left(5));
    QCOMPARE(box.document()->blockCount(), 1);
}

void TestTextBox::screenReadersReadTheTextAsTyped()
{
    TextBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QString text = u"top\n"_s + unbroken(1500) + u"\u00a0end"_s;
    box.setText(text);
    const int boundary = boundaries(box).front();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&box);
    QVERIFY(face);
    QCOMPARE(face->text(QAccessible::Value), text);
    QAccessibleTextInterface* reading = face->textInterface();
    QVERIFY(reading);
    QCOMPARE(reading->characterCount(), int(text.size()));
    QCOMPARE(reading->text(0, reading->characterCount()), text);
    QCOMPARE(reading->text(boundary - 2, boundary + 2), text.mid(boundary - 2, 4));

    // Caret and selection in the same positions, across a boundary.
    reading->setCursorPosition(boundary + 1);
    QCOMPARE(box.caretPosition(), boundary + 1);
    QCOMPARE(reading->cursorPosition(), boundary + 1);
    reading->setSelection(0, boundary - 3, boundary + 3);
    int start = 0;
    int end = 0;
    reading->selection(0, &start, &end);
    QCOMPARE(start, boundary - 3);
    QCOMPARE(end, boundary + 3);
    QCOMPARE(displayblocks::TextBetween(*box.document(), box.textCursor().selectionStart(),
                                        box.textCursor().selectionEnd()),
             text.mid(boundary - 3, 6));
}

void TestTextBox::theBoxKeepsTheWindowsFont()
{
    // The box sets only how text is shaped; family and size still follow its window, also
    // when the window's font changes later.
    QWidget window;
    QFont large(u"DejaVu Serif"_s);
    large.setPointSize(17);
    window.setFont(large);
    auto* box = new TextBox(&window);
    QCOMPARE(box->font().family(), large.family());
    QCOMPARE(box->font().pointSize(), 17);
    QFont small = large;
    small.setPointSize(9);
    window.setFont(small);
    QCOMPARE(box->font().pointSize(), 9);
    QCOMPARE(box->document()->defaultFont().pointSize(), 9);
}

QTEST_MAIN(TestTextBox)
#include "tst_textbox.moc"
