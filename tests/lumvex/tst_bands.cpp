// A frame drawn in bands on several threads is the very frame one thread draws, whichever span
// loops draw it, and the pool that runs the bands hands out every task once.
#include "bandpool.h"
#include "engine.h"
#include "spanpixels.h"
#include "wordbubble.h"

#include <QGuiApplication>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <utility>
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
    void everyThreadCountAndSpanLoopDrawsTheSameFrame_data();
    void everyThreadCountAndSpanLoopDrawsTheSameFrame();
    void thePoolRunsEveryTaskOnce_data();
    void thePoolRunsEveryTaskOnce();
    void bandsMoveTowardEqualTimes_data();
    void bandsMoveTowardEqualTimes();
    void bandsSettleOnEqualTimes();
};

void TestBands::everyThreadCountAndSpanLoopDrawsTheSameFrame_data()
{
    QTest::addColumn<Pose>("pose");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("doubled");

    // The partner stands at (0, 0, -80), side on; its shadow and words lie over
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

void TestBands::everyThreadCountAndSpanLoopDrawsTheSameFrame()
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
        // The borders between bands move from frame to frame, after the time each band took.
        for (int frame = 0; frame < 3; ++frame) {
            const QString difference = firstDifference(one, draw(threads));
            QVERIFY2(difference.isEmpty(),
                     qPrintable(QStringLiteral("%1 threads, frame %2: %3").arg(threads).arg(frame).arg(difference)));
        }
    }
    // The eight-wide span loops, where this processor has them, against the one-pixel loops.
    if (!wideSpanBlocksAvailable()) {
        static bool told = false;
        if (!std::exchange(told, true))
            qInfo("no eight-wide span loops in this build or on this processor: only the one-pixel loops drawn");
        return;
    }
    struct Restore {
        ~Restore() { preferWideSpanBlocks(true); }
    } restore;
    for (const bool wide : {false, true}) {
        preferWideSpanBlocks(wide);
        QCOMPARE(wideSpanBlocksInUse(), wide);
        for (const int threads : {1, 3}) {
            const QString difference = firstDifference(one, draw(threads));
            QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("%1 loops, %2 threads: %3")
                                                          .arg(wide ? "eight-wide" : "one-pixel").arg(threads).arg(difference)));
        }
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
        // A task that throws ends neither the job early nor the pool.
        auto task = [&](int index) {
            runs[std::size_t(index)].fetch_add(1);
            if (job % 7 == 3 && index == count / 2)
                throw std::runtime_error("a band failed");
        };
        bool thrown = false;
        try {
            pool.run(count, task);
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        QCOMPARE(thrown, job % 7 == 3 && count > 0);
        for (int task = 0; task < 16; ++task)
            QVERIFY2(runs[std::size_t(task)].load() == (task < count ? 1 : 0),
                     qPrintable(QStringLiteral("job %1, task %2 of %3 ran %4 times")
                                    .arg(job).arg(task).arg(count).arg(runs[std::size_t(task)].load())));
    }
}

void TestBands::bandsMoveTowardEqualTimes_data()
{
    QTest::addColumn<std::vector<int>>("rows");
    QTest::addColumn<std::vector<double>>("seconds");
    QTest::addColumn<std::vector<int>>("balanced");

    const std::vector<int> even{0, 100, 200, 300, 400};
    QTest::newRow("equal times") << even << std::vector<double>{1, 1, 1, 1} << even;
    // All the cost in one band: the borders move halfway into it.
    QTest::newRow("the first band costly") << even << std::vector<double>{4, 0, 0, 0} << std::vector<int>{0, 63, 125, 188, 400};
    QTest::newRow("the last band costly") << even << std::vector<double>{0, 0, 0, 4} << std::vector<int>{0, 213, 275, 338, 400};
    QTest::newRow("no time at all") << even << std::vector<double>{0, 0, 0, 0} << even;
    QTest::newRow("times that are no times") << even << std::vector<double>{-1, std::nan(""), 1e300 * 1e300, 0} << even;
    // However the times fall, every band keeps a row.
    QTest::newRow("as many rows as bands") << std::vector<int>{0, 1, 2, 3} << std::vector<double>{5, 0, 0} << std::vector<int>{0, 1, 2, 3};
    QTest::newRow("a band of one row, costly") << std::vector<int>{0, 1, 2, 3, 400} << std::vector<double>{0, 1e9, 0, 0}
                                                << std::vector<int>{0, 1, 2, 3, 400};
    QTest::newRow("rows crowded at the end") << std::vector<int>{0, 397, 398, 399, 400} << std::vector<double>{1, 0, 0, 1}
                                              << std::vector<int>{0, 298, 398, 399, 400};
}

void TestBands::bandsMoveTowardEqualTimes()
{
    QFETCH(std::vector<int>, rows);
    QFETCH(std::vector<double>, seconds);
    QFETCH(std::vector<int>, balanced);
    std::vector<int> out(rows.size(), -1);
    balanceBands(rows, seconds, out);
    QCOMPARE(out, balanced);
}

void TestBands::bandsSettleOnEqualTimes()
{
    // A frame of 434 rows whose sky (the top fifth) costs a tenth of the ground per row.
    auto rowCost = [](int row) { return row < 87 ? 0.1 : 1.0; };
    std::vector<int> rows{0, 108, 217, 325, 434}, next(rows.size());
    std::vector<double> seconds(4);
    for (int frame = 0; frame < 12; ++frame) {
        for (std::size_t band = 0; band < seconds.size(); ++band) {
            seconds[band] = 0;
            for (int row = rows[band]; row < rows[band + 1]; ++row)
                seconds[band] += rowCost(row);
        }
        balanceBands(rows, seconds, next);
        rows.swap(next);
    }
    const auto [least, most] = std::minmax_element(seconds.begin(), seconds.end());
    QVERIFY2(*most < *least * 1.05, qPrintable(QStringLiteral("bands of %1 to %2").arg(*least).arg(*most)));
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
