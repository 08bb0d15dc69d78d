// Every caption of the window shows whole in its box, with a small and a large desktop font, in
// the largest size at which they all do; and engine messages wider than their list wrap instead
// of being cut.
#include <frmmain.h>
#include <lumvex/lumvex.h>

#include <QtTest>

using namespace Qt::StringLiterals;

class TestCaptions : public QObject {
    Q_OBJECT

private slots:
    void everyCaptionFitsItsBox_data();
    void everyCaptionFitsItsBox();
    void longEngineMessagesWrap();
};

void TestCaptions::everyCaptionFitsItsBox_data()
{
    QTest::addColumn<int>("points");
    QTest::newRow("8 pt") << 8;
    QTest::newRow("16 pt") << 16; // like 9 pt at QT_FONT_DPI=144 and more
}

void TestCaptions::everyCaptionFitsItsBox()
{
    QFETCH(int, points);
    const QFont desktop = QApplication::font();
    QFont font = desktop;
    font.setPointSize(points);
    QApplication::setFont(font);
    frmMain window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The window's font is the desktop's, smaller only as far as the longest caption needs: one
    // pixel larger, some caption would not fit.
    const int pixels = QFontInfo(window.font()).pixelSize();
    QVERIFY2(pixels <= QFontInfo(font).pixelSize(), qPrintable(u"%1 px, larger than the desktop's font"_s.arg(pixels)));
    const bool madeSmaller = pixels < QFontInfo(font).pixelSize();
    QStringList wouldNotFitLarger;

    int captions = 0;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        QString text;
        QRect room;
        QStyleOptionButton option;
        option.initFrom(w);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->wordWrap())
                continue; // shows any text whole
            text = label->text();
            room = label->contentsRect();
        } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
            text = box->text();
            option.text = text;
            room = w->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, w);
            // Its box whole too, within the box's height, clear of the boxes above and below.
            const QRect indicator = w->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, w);
            QVERIFY2(box->rect().contains(indicator),
                     qPrintable(u"the box of \"%1\" is %2 px high in %3"_s.arg(text).arg(indicator.height()).arg(box->height())));
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            text = button->text();
            option.text = text;
            room = w->style()->subElementRect(QStyle::SE_PushButtonContents, &option, w);
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            text = group->title();
            room = group->rect();
        } else {
            continue;
        }
        ++captions;
        const QFontMetrics metrics = w->fontMetrics();
        const QString what = u"%1 \"%2\": %3 x %4 px in %5 x %6"_s.arg(w->metaObject()->className(), text)
                                 .arg(metrics.horizontalAdvance(text))
                                 .arg(metrics.height())
                                 .arg(room.width())
                                 .arg(room.height());
        QVERIFY2(metrics.horizontalAdvance(text) <= room.width(), qPrintable(what));
        QVERIFY2(metrics.height() <= room.height(), qPrintable(what));
        QVERIFY2(QFontInfo(w->font()).pixelSize() >= 6, qPrintable(what));
        QFont larger = w->font();
        larger.setPixelSize(QFontInfo(w->font()).pixelSize() + 1);
        const QFontMetrics largerMetrics(larger);
        if (largerMetrics.horizontalAdvance(text) > room.width() || largerMetrics.height() > room.height())
            wouldNotFitLarger << text;
    }
    // 8 labels, 8 check boxes, 6 buttons, 2 frames.
    QCOMPARE(captions, 24);
    if (madeSmaller)
        QVERIFY2(!wouldNotFitLarger.isEmpty(),
                 qPrintable(u"every caption fits at %1 px too, yet the window's font is %2 px"_s.arg(pixels + 1).arg(pixels)));

    // A frame's line runs above the captions the layout places just under its title, not
    // across them: what the frame draws of its own is plain background where each stands.
    for (QGroupBox* frame : {window.Frame1, window.Frame2}) {
        QImage own(frame->size(), QImage::Format_RGB32);
        frame->render(&own, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        const QRgb background = own.pixel(frame->width() / 2, frame->height() / 2);
        for (QWidget* w : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            int drawn = 0;
            const QRect under = w->geometry() & own.rect();
            for (int y = under.top(); y <= under.bottom(); ++y)
                for (int x = under.left(); x <= under.right(); ++x)
                    drawn += own.pixel(x, y) != background;
            QVERIFY2(drawn == 0, qPrintable(u"%1 draws %2 pixels under a %3 at %4,%5"_s.arg(frame->title())
                                                .arg(drawn)
                                                .arg(QString::fromLatin1(w->metaObject()->className()))
                                                .arg(w->x())
                                                .arg(w->y())));
        }
    }
    QApplication::setFont(desktop);
}

void TestCaptions::longEngineMessagesWrap()
{
    frmMain window;
    window.SSTab1->setCurrentIndex(1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString message = u"The model file /opt/vellomir/progs/Zadirova.mdl cannot be read: it is no glTF binary"_s;
    emit window.Lumvex->OnEngineInfo(message);
    QListWidgetItem* item = window.List1->item(window.List1->count() - 1);
    QCOMPARE(item->text(), message);
    QCOMPARE(item->toolTip(), message);
    const QRect shown = window.List1->visualItemRect(item);
    QVERIFY2(shown.right() <= window.List1->viewport()->width(), "the line runs out of the list");
    QVERIFY2(shown.height() >= 2 * window.List1->fontMetrics().height(), "the line does not wrap");
}

// QTEST_MAIN would fix 96 dots per inch; this test runs at the desktop's too (QT_FONT_DPI).
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TestCaptions test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_captions.moc"
