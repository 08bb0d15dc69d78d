// "Change Dev." as the view does it: software, doubled software pixels, OpenGL and round again;
// the OpenGL device made only when first chosen, skipped when it cannot start, dropped when
// it fails. The OpenGL device here is a stand-in, so that these run anywhere.
#include <lumvex/lumvex.h>
#include <lumvex/testing.h>

#include <QSignalSpy>
#include <QTest>

using lumvex::Testing;

namespace {

constexpr lumvex::Pixel StandInColour = lumvex::makePixel(12, 200, 34);

// Fills the frame with one colour; fails from its `failAt`th frame on (0: never).
class StandInDevice final : public lumvex::FrameDevice {
public:
    explicit StandInDevice(int failAt) : failAt_(failAt) {}
    bool draw(lumvex::Image& target, const lumvex::FrameInput& frame, std::string& why) override
    {
        if (failAt_ > 0 && ++frames_ >= failAt_) {
            why = "the context was lost";
            return false;
        }
        if (!frame.scene)
            return false;
        std::fill(target.pixels.begin(), target.pixels.end(), StandInColour);
        return true;
    }

private:
    int failAt_;
    int frames_ = 0;
};

struct View {
    Lumvex view;
    QSignalSpy said{&view, &Lumvex::OnEngineInfo};
    int made = 0;

    // `failAt` as StandInDevice's; negative: the device cannot start.
    explicit View(int failAt)
    {
        view.resize(321, 217);
        Testing::setOpenGLMaker(view, [this, failAt](std::string& why) -> std::unique_ptr<lumvex::FrameDevice> {
            ++made;
            if (failAt < 0) {
                why = "no OpenGL context can be made";
                return nullptr;
            }
            return std::make_unique<StandInDevice>(failAt);
        });
        view.StartRender();
        view.FrameStep();
    }
    QString lastSaid() const { return said.isEmpty() ? QString() : said.last().at(0).toString(); }
    QStringList saidSince(qsizetype from) const
    {
        QStringList out;
        for (qsizetype i = from; i < said.size(); ++i)
            out << said.at(i).at(0).toString();
        return out;
    }
    lumvex::Pixel shownPixel() const { return Testing::lastFrame(view).pixel(160, 100); }
};

} // namespace

class TestDeviceChange : public QObject {
    Q_OBJECT

private slots:
    void stepsThroughTheDevicesAndRound()
    {
        View v(0);
        QCOMPARE(v.made, 0); // nothing of OpenGL at start
        QVERIFY(v.shownPixel() != StandInColour);
        v.view.ChangeDevice();
        QCOMPARE(v.lastSaid(), QStringLiteral("Device: software, doubled pixels, drawing at 161 x 109"));
        QVERIFY(v.view.Softwaredoubled());
        QCOMPARE(v.made, 0);
        v.view.ChangeDevice();
        QCOMPARE(v.lastSaid(), QStringLiteral("Device: OpenGL, drawing at 321 x 217"));
        QVERIFY(!v.view.Softwaredoubled());
        QCOMPARE(v.made, 1);
        QCOMPARE(v.shownPixel(), StandInColour); // drawn at once while rendering
        v.view.ChangeDevice();
        QCOMPARE(v.lastSaid(), QStringLiteral("Device: software, drawing at 321 x 217"));
        QVERIFY(v.shownPixel() != StandInColour);
        // Round again: the device made the first time is used again.
        v.view.ChangeDevice();
        v.view.ChangeDevice();
        QCOMPARE(v.lastSaid(), QStringLiteral("Device: OpenGL, drawing at 321 x 217"));
        QCOMPARE(v.made, 1);
        // Asking for doubled pixels leaves OpenGL.
        v.view.setSoftwaredoubled(true);
        v.view.FrameStep();
        QVERIFY(v.shownPixel() != StandInColour);
    }

    void aDeviceThatCannotStartIsSkipped()
    {
        View v(-1);
        v.view.ChangeDevice();
        const qsizetype before = v.said.size();
        v.view.ChangeDevice();
        QCOMPARE(v.saidSince(before),
                 QStringList({QStringLiteral("The OpenGL device cannot start: no OpenGL context can be made; skipped"),
                              QStringLiteral("Device: software, drawing at 321 x 217")}));
        QVERIFY(!v.view.Softwaredoubled());
        v.view.FrameStep();
        QVERIFY(!Testing::lastFrame(v.view).isNull());
        // Chosen again, it is tried again (a driver may have come since) and skipped again.
        v.view.ChangeDevice();
        v.view.ChangeDevice();
        QCOMPARE(v.made, 2);
        QCOMPARE(v.lastSaid(), QStringLiteral("Device: software, drawing at 321 x 217"));
    }

    void aDeviceThatFailsGivesWayToSoftware()
    {
        View v(2); // the first frame draws, the second fails
        v.view.ChangeDevice();
        v.view.ChangeDevice();
        QCOMPARE(v.shownPixel(), StandInColour);
        Testing::engine(v.view).player().place({0, 0, -100}, 30); // something to draw anew
        const qsizetype before = v.said.size();
        v.view.FrameStep();
        QCOMPARE(v.saidSince(before),
                 QStringList({QStringLiteral("The OpenGL device failed: the context was lost; back to software"),
                              QStringLiteral("Device: software, drawing at 321 x 217")}));
        // The failed frame was drawn by software, not left empty.
        QVERIFY(v.shownPixel() != StandInColour);
        QVERIFY(Testing::lastFrame(v.view).pixel(160, 100) != 0xFF000000u);
        // The next step of Change Dev. goes on from software; OpenGL comes back made anew.
        v.view.ChangeDevice();
        v.view.ChangeDevice();
        QCOMPARE(v.lastSaid(), QStringLiteral("Device: OpenGL, drawing at 321 x 217"));
        QCOMPARE(v.made, 2);
    }
};

QTEST_MAIN(TestDeviceChange)
#include "tst_devicechange.moc"
