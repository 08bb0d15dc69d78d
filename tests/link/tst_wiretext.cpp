// The text between the boxes and the wire: code page, line breaks, stand-ins and the caret.
#include <wiretext.h>

#include <QStringDecoder>
#include <QTest>

#include <string>

using namespace Qt::StringLiterals;

// Checks the conversion between box text, which is UTF-16 with a single line feed per break, and
// wire bytes, which are Windows-1252 with CR LF. ToWire yields bytes and caret together; on the
// way back FromWire gives the text and BoxCaretFromWire the caret, both from the same wire bytes.
// Tables fix each direction by itself, and the round trips then chain them. Two further tests
// compute what they expect: one from Qt's decoder, the other by converting one character at a
// time. The tests share no state and can run in any order.
class TestWireText : public QObject {
    Q_OBJECT

private slots:
    void codePageMatchesTheSystemTable();
    void toWire_data();
    void toWire();
    void fromWire_data();
    void fromWire();
    void roundTripKeepsTextAndCaret_data();
    void roundTripKeepsTextAndCaret();
    void aLetterAnywhereInALongRun_data();
    void aLetterAnywhereInALongRun();
};

// Our table against the toolkit's own Windows-1252 decoder, byte for byte.
void TestWireText::codePageMatchesTheSystemTable()
{
    QStringDecoder decoder("windows-1252");
    if (!decoder.isValid())
        QSKIP("this Qt has no Windows-1252 decoder to compare with");
    // Goes through all 256 byte values, decoding each alone, so a wrong table entry shows up by
    // itself. The way back is checked in the same step, except for the four bytes that ToWire does
    // not send as they stand.
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        const QString expected = decoder(QByteArray(&byte, 1));
        QCOMPARE(expected.size(), 1);
        QCOMPARE(FromWindows1252(static_cast<unsigned char>(b)), expected[0].unicode());
        // The marks travel as stand-ins (see toWire), a line break as CR LF.
        if (b != 0xFA && b != 0xFE && b != 0xFF && b != 0x0A)
            QCOMPARE(ToWire(expected, 0).bytes, std::string(1, byte));
    }
}

void TestWireText::toWire_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("boxCaret");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("caret");

    QTest::newRow("plain") << u"Hello"_s << 5 << QByteArray("Hello") << 5;
    QTest::newRow("caret at start") << u"Hello"_s << 0 << QByteArray("Hello") << 0;
    // Caret 4 stands after a, b, the break and c. The break takes two bytes on the wire, so the
    // same place there is 5.
    QTest::newRow("line break counts two after it") << u"ab\ncd"_s << 4 << QByteArray("ab\r\ncd") << 5;
    QTest::newRow("caret before the break") << u"ab\ncd"_s << 2 << QByteArray("ab\r\ncd") << 2;
    QTest::newRow("caret right after the break") << u"ab\n"_s << 3 << QByteArray("ab\r\n") << 4;
    QTest::newRow("two breaks") << u"\n\n"_s << 2 << QByteArray("\r\n\r\n") << 4;
    QTest::newRow("euro and quotes in the 0x80 block") << u"\u20ac\u201c\u2122"_s << 3 << QByteArray("\x80\x93\x99") << 3;
    QTest::newRow("latin-1 letters") << u"\u00e9\u00e8\u00fc"_s << 1 << QByteArray("\xe9\xe8\xfc") << 1;
    // The marks would cut the message short on the partner's side.
    QTest::newRow("u-acute") << u"\u00fabc"_s << 3 << QByteArray("ubc") << 3;
    // y-diaeresis is 0xFF in Windows-1252 and u-acute 0xFA, both used as marks, so the plain
    // letter goes out instead. Thorn, 0xFE, has no such letter and becomes a question mark.
    QTest::newRow("y-diaeresis") << u"a\u00ff"_s << 2 << QByteArray("ay") << 2;
    QTest::newRow("thorn") << u"\u00fe!"_s << 1 << QByteArray("?!") << 1;
    QTest::newRow("outside the code page") << u"a\u0151b"_s << 3 << QByteArray("a?b") << 3;
    QTest::newRow("C1 control outside the code page") << u"\u0080"_s << 1 << QByteArray("?") << 1;
    // The emoji is two UTF-16 units but one byte on the wire: box caret 3, after a and the
    // surrogate pair, becomes 2.
    QTest::newRow("emoji is one character") << u"a\U0001F600b"_s << 3 << QByteArray("a?b") << 2;
    QTest::newRow("caret after the emoji") << u"\U0001F600\n"_s << 3 << QByteArray("?\r\n") << 3;
    // A caret outside the text is brought to the nearest end, here from 9 to 2 and in the next row
    // from -4 to 0.
    QTest::newRow("caret beyond the text") << u"ab"_s << 9 << QByteArray("ab") << 2;
    QTest::newRow("negative caret") << u"ab"_s << -4 << QByteArray("ab") << 0;
    QTest::newRow("empty") << QString() << 0 << QByteArray() << 0;
}

void TestWireText::toWire()
{
    QFETCH(QString, box);
    QFETCH(int, boxCaret);
    QFETCH(QByteArray, bytes);
    QFETCH(int, caret);
    const OutgoingText out = ToWire(box, boxCaret);
    QCOMPARE(QByteArray::fromStdString(out.bytes), bytes);
    QCOMPARE(out.caret, caret);
}

void TestWireText::fromWire_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("wireCaret");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("boxCaret");

    QTest::newRow("plain") << QByteArray("Hello") << 2 << u"Hello"_s << 2;
    QTest::newRow("after CR LF") << QByteArray("ab\r\ncd") << 5 << u"ab\ncd"_s << 4;
    QTest::newRow("right after CR LF") << QByteArray("ab\r\ncd") << 4 << u"ab\ncd"_s << 3;
    // The box has no place inside a break, so a caret between CR and LF moves to just before it.
    QTest::newRow("between CR and LF") << QByteArray("ab\r\ncd") << 3 << u"ab\ncd"_s << 2;
    QTest::newRow("lone LF") << QByteArray("a\nb") << 3 << u"a\nb"_s << 3;
    QTest::newRow("lone CR") << QByteArray("a\rb") << 2 << u"a\nb"_s << 2;
    // The first CR is a break of its own and the CR LF after it a second one: three bytes become
    // two characters, and caret 3 becomes 2.
    QTest::newRow("CR CR LF") << QByteArray("\r\r\n") << 3 << u"\n\n"_s << 2;
    QTest::newRow("marks a peer sent as they stand") << QByteArray("\xfa\xfe") << 2 << u"\u00fa\u00fe"_s << 2;
    QTest::newRow("0x80 block") << QByteArray("\x80\x9f") << 1 << u"\u20ac\u0178"_s << 1;
    QTest::newRow("caret beyond the text") << QByteArray("a\r\nb") << 99999 << u"a\nb"_s << 3;
    QTest::newRow("negative caret") << QByteArray("ab") << -5 << u"ab"_s << 0;
    QTest::newRow("empty") << QByteArray() << 3 << QString() << 0;
}

void TestWireText::fromWire()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, wireCaret);
    QFETCH(QString, box);
    QFETCH(int, boxCaret);
    const std::string wire = bytes.toStdString();
    QCOMPARE(FromWire(wire), box);
    // The caret is worked out from the wire bytes, since the box text no longer shows whether a
    // break was one byte or two.
    QCOMPARE(BoxCaretFromWire(wire, wireCaret), boxCaret);
}

void TestWireText::roundTripKeepsTextAndCaret_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("boxCaret");
    QTest::newRow("lines") << u"first\nsecond\n\nfourth"_s << 13;
    QTest::newRow("caret at the end of a break") << u"x\n"_s << 2;
    QTest::newRow("accents") << u"d\u00e9j\u00e0 vu\n\u20ac5"_s << 8;
}

void TestWireText::roundTripKeepsTextAndCaret()
{
    QFETCH(QString, box);
    QFETCH(int, boxCaret);
    const OutgoingText out = ToWire(box, boxCaret);
    QCOMPARE(FromWire(out.bytes), box);
    QCOMPARE(BoxCaretFromWire(out.bytes, out.caret), boxCaret);
}

// Plain runs are converted many characters at a time: a letter that needs a byte or a
// character of its own must be found wherever it stands in such a run, also at the edges of
// the wide steps, and the text around it must come through whole.
void TestWireText::aLetterAnywhereInALongRun_data()
{
    QTest::addColumn<QString>("letter");
    QTest::newRow("line break") << u"\n"_s;
    QTest::newRow("latin-1 letter") << u"\u00e9"_s;
    QTest::newRow("0x80 block") << u"\u20ac"_s;
    QTest::newRow("mark stand-in") << u"\u00fa"_s;
    QTest::newRow("outside the code page") << u"\u0151"_s;
    QTest::newRow("emoji") << u"\U0001F600"_s;
}

void TestWireText::aLetterAnywhereInALongRun()
{
    QFETCH(QString, letter);
    const QString run = u"The quick brown fox jumps over the lazy dog, twice."_s;
    // The upper bound is included, so the letter also stands behind the whole run. A second copy
    // always ends the text, which puts one at the very edge of the input as well.
    for (qsizetype at = 0; at <= run.size(); ++at) {
        const QString box = run.left(at) + letter + run.mid(at) + letter;
        // The same text converted one character at a time.
        std::string expected;
        for (qsizetype i = 0; i < box.size(); ++i) {
            if (box[i] == u'\n')
                expected += "\r\n";
            else if (box[i].isHighSurrogate())
                expected += '?', ++i;
            else
                expected += OutgoingByte(box[i].unicode());
        }
        const OutgoingText out = ToWire(box, box.size());
        QCOMPARE(QByteArray::fromStdString(out.bytes), QByteArray::fromStdString(expected));
        // With the caret at the end of the box, its wire position must equal the number of bytes
        // written, which also catches a miscounted break or surrogate pair.
        QCOMPARE(out.caret, std::int64_t(expected.size()));

        QString shown;
        // Each CR becomes a null character that is removed below, leaving the LF of the pair as
        // the break. This works because the run and the letters contain neither nulls nor a CR of
        // their own.
        for (const char byte : expected)
            shown += byte == '\r' ? QChar() : QChar(FromWindows1252(static_cast<unsigned char>(byte)));
        shown.remove(QChar());
        QCOMPARE(FromWire(expected), shown);
    }
}

// Only plain functions are called, so no application object or event loop is needed.
QTEST_APPLESS_MAIN(TestWireText)
#include "tst_wiretext.moc"
