// A frame drawn in bands on several threads is the very frame one thread draws, and the pool
// that runs the bands hands out every task once.
#include "bandpool.h"
#include "engine.h"
#include "wordbubble.h"

#include <QGuiApplication>
#include <QTest>

#include <atomic>
#include <cmath>
#include <vector>

using namespace lumvex;

namespace {

struct Pose {
    Vec3 feet;
    float yaw;
    float pitch;     // degrees, positive looks up
    bool walking;    // a few steps forward first, so that the eyes and the weapon sway
};

} // namespace

Q_DECLARE_METATYPE(Pose)

namespace {

// The first differing pixel, or an empty string when the frames are the same.
QString firstDifference(const Image& expected, const Image& actual)
{
    if (expected.width != actual.width || expected.height != actual.height || expected.pixels.size() != actual.pixels.size())
        return QStringLiteral("size %1 x %2, not %3 x %4").arg(actual.width).arg(actual.height).arg(expected.width).arg(expected.height);
    for (std::size_t i = 0; i < expected.pixels.size(); ++i)
        if (expected.pixels[i] != actual.pixels[i])
            return QStringLiteral("pixel (%1, %2) is %3, not %4")
                .arg(i % std::size_t(expected.width))
                .arg(i / std::size_t(expected.width))
                .arg(actual.pixels[i], 8, 16, QChar('0'))
                .arg(expected.pixels[i], 8, 16, QChar('0'));
    return {};
}

} // namespace

class TestBands : public QObject {
    Q_OBJECT

private slots:
    void everyThreadCountDrawsTheSameFrame_data();
    void everyThreadCountDrawsTheSameFrame();
    void thePoolRunsEveryTaskOnce_data();
    void thePoolRunsEveryTaskOnce();
};

void TestBands::everyThreadCountDrawsTheSameFrame_data()
{
    QTest::addColumn<Pose>("pose");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("doubled");

    // The partner stands at (0, 0, -80) facing the viewer; its shadow and words lie over
    // several bands in the near poses, and every band edge crosses it in one of the sizes.
    const struct {
        const char* name;
        Pose pose;
    } poses[] = {
        {"partner close", {{0, 0, -130}, 270, 0, false}},
        {"partner close, looking down, walking", {{0, 0, -110}, 270, -35, true}},
        {"partner across the yard", {{-30, 0, -175}, 290, 5, false}},
        {"toward the terrace, looking up", {{0, 0, -150}, 270, 30, true}},
        {"down from the terrace", {{-120, 32, 170}, 50, -10, false}},
    };
    // Odd sizes leave bands of unequal height, and the smallest has fewer rows than threads.
    const QSize sizes[] = {{321, 217}, {642, 434}, {9, 3}};
    for (const auto& p : poses)
        for (const QSize size : sizes)
            for (const bool doubled : {false, true})
                QTest::addRow("%s, %dx%d, %s", p.name, size.width(), size.height(), doubled ? "doubled" : "full")
                    << p.pose << size << doubled;
}

void TestBands::everyThreadCountDrawsTheSameFrame()
{
    QFETCH(Pose, pose);
    QFETCH(QSize, size);
    QFETCH(bool, doubled);

    Engine engine;
    EngineSwitches& s = engine.switches;
    s.fog = s.lightmaps = s.bilinearFilter = s.bobbing = s.showWeapon = s.skycam = true;
    s.fogColor = makePixel(90, 100, 120);
    std::vector<std::string> messages;
    const std::int32_t actor = engine.actors().add(AVATAR_MODEL_PATH, {0, 0, -80}, 90, messages);
    QVERIFY2(actor > 0 && messages.empty(), messages.empty() ? "no actor" : messages.front().c_str());
    engine.actors().setGlideTime(actor, 0);
    engine.player().place(pose.feet, pose.yaw);
    engine.flags.look_up = pose.pitch > 0;
    engine.flags.look_down = pose.pitch < 0;
    engine.step(std::abs(pose.pitch) / Player::LookSpeed);
    engine.flags = {};
    if (pose.walking) {
        engine.flags.move_forward = true;
        engine.step(0.15);
        QVERIFY(engine.player().state().walking);
    }

    BubbleStyle style;
    style.letterPixels = 14;
    const QString words = QStringLiteral("Guten Tag! Sch\u00f6n, dich hier zu sehen");
    const Image bubble = drawWordBubble(words, words.size(), QGuiApplication::font(), style);
    const Card card{&bubble, 1, engine.wordAnchor(actor).value_or(Vec3{0, 60, -80}), 0.8f};

    const Device device = doubled ? Device::SoftwareDoubled : Device::Software;
    auto draw = [&](int threads) {
        engine.setDrawThreads(threads);
        Image frame;
        frame.width = size.width();
        frame.height = size.height();
        engine.invalidateFrame();
        engine.render(frame, device, std::span<const Card>(&card, 1));
        return frame;
    };
    const Image one = draw(1);
    for (const int threads : {2, 3, 4, 7, 1}) {
        const QString difference = firstDifference(one, draw(threads));
        QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("%1 threads: %2").arg(threads).arg(difference)));
    }
}

void TestBands::thePoolRunsEveryTaskOnce_data()
{
    QTest::addColumn<int>("threads");
    for (const int threads : {1, 2, 3, 4, 7})
        QTest::addRow("%d threads", threads) << threads;
}

void TestBands::thePoolRunsEveryTaskOnce()
{
    QFETCH(int, threads);
    BandPool pool(threads);
    QCOMPARE(pool.threads(), threads);
    // Many short jobs back to back, with fewer, as many and more tasks than threads: a worker
    // that wakes late must neither run a task twice nor miss one of the next job.
    std::vector<std::atomic<int>> runs(16);
    for (int job = 0; job < 2000; ++job) {
        const int count = job % 16;
        for (auto& r : runs)
            r.store(0);
        pool.run(count, [&](int task) { runs[std::size_t(task)].fetch_add(1); });
        for (int task = 0; task < 16; ++task)
            QVERIFY2(runs[std::size_t(task)].load() == (task < count ? 1 : 0),
                     qPrintable(QStringLiteral("job %1, task %2 of %3 ran %4 times")
                                    .arg(job).arg(task).arg(count).arg(runs[std::size_t(task)].load())));
    }
}

int main(int argc, char** argv)
{
    // The words' bubble is drawn with the desktop's font, which needs the application.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestBands test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bands.moc"
