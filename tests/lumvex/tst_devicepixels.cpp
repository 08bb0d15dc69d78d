// The view on a screen of two device pixels per logical pixel (run with QT_SCALE_FACTOR=2): it
// draws at the screen's pixels, so the picture is as sharp as the screen, not blown up.
#include <lumvex/testing.h>

#include <QSignalSpy>
#include <QTest>

class TestDevicePixels : public QObject {
    Q_OBJECT

private slots:
    void drawsAtTheScreensPixels()
    {
        Lumvex view;
        view.resize(321, 217);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.devicePixelRatioF(), 2.0);
        QSignalSpy said(&view, &Lumvex::OnEngineInfo);
        view.StartRender();
        view.FrameStep();
        const QImage& frame = lumvex::Testing::lastFrame(view);
        QCOMPARE(frame.size(), QSize(642, 434));
        QCOMPARE(frame.devicePixelRatio(), 2.0);
        QVERIFY(!said.isEmpty());
        QCOMPARE(said.last().at(0).toString(), QStringLiteral("Device: software, drawing at 642 x 434"));

        // A picture drawn at 321 x 217 and blown up would be made of 2 x 2 blocks of one colour.
        int uniform = 0, blocks = 0;
        for (int y = 0; y + 1 < frame.height(); y += 2)
            for (int x = 0; x + 1 < frame.width(); x += 2, ++blocks) {
                const QRgb p = frame.pixel(x, y);
                uniform += p == frame.pixel(x + 1, y) && p == frame.pixel(x, y + 1) && p == frame.pixel(x + 1, y + 1);
            }
        QVERIFY2(uniform < blocks / 2, qPrintable(QStringLiteral("%1 of %2 blocks of one colour").arg(uniform).arg(blocks)));

        // The doubled device halves the screen's pixels, not the logical ones.
        view.ChangeDevice();
        QCOMPARE(said.last().at(0).toString(), QStringLiteral("Device: software, doubled pixels, drawing at 321 x 217"));
        view.StopRender();
    }
};

QTEST_MAIN(TestDevicePixels)
#include "tst_devicepixels.moc"
