// The partner as the view shows them, on a driven clock: gliding at the partner's rhythm,
// turning, jumping.
#include <lumvex/lumvex.h>
#include <lumvex/testing.h>
#include <lumvex/world/actors.h>

#include <QTest>

#include <cmath>

using lumvex::Testing;
using lumvex::Vec3;

namespace {

// A view on a clock the test moves, with the avatar standing at `feet`.
struct DrivenView {
    Lumvex view;
    double now = 0;
    std::int32_t actor = 0;

    explicit DrivenView(Vec3 feet, std::int32_t angle = 0, QSize size = {32, 24})
    {
        view.resize(size);
        view.setClock([this] { return now; });
        actor = view.AddActor(QStringLiteral(AVATAR_MODEL_PATH), feet.x, feet.y, feet.z, angle);
        view.FrameStep();
    }
    lumvex::ActorSet::Placement shown() { return *Testing::engine(view).actors().placement(actor); }
    void frame(double seconds)
    {
        now += seconds;
        view.FrameStep();
    }
};

QByteArray describe(Vec3 v)
{
    return QByteArray::number(v.x) + ", " + QByteArray::number(v.y) + ", " + QByteArray::number(v.z);
}

} // namespace

class TestPartnerView : public QObject {
    Q_OBJECT

private slots:
    void aSteadyWalkerMovesSteadily_data();
    void aSteadyWalkerMovesSteadily();
    void turnsTheShortWay_data();
    void turnsTheShortWay();
    void farJumpsSnap_data();
    void farJumpsSnap();
};

void TestPartnerView::aSteadyWalkerMovesSteadily_data()
{
    QTest::addColumn<double>("interval"); // seconds between the partner's poses
    QTest::addColumn<float>("speed");     // units per second
    QTest::newRow("10 ms") << 0.01 << 96.0f;
    QTest::newRow("100 ms") << 0.1 << 96.0f;
    QTest::newRow("250 ms") << 0.25 << 96.0f;
    QTest::newRow("2 s") << 2.0 << 60.0f;
    QTest::newRow("65 s") << 65.0 << 2.5f;
}

void TestPartnerView::aSteadyWalkerMovesSteadily()
{
    QFETCH(double, interval);
    QFETCH(float, speed);
    // The partner walks along x from -100 at a steady pace and sends where they stand every
    // `interval`; the view draws at 60 frames a second, unaligned with the poses. Shown one
    // interval late, the avatar reaches each pose just as the next one is due and moves at
    // the walker's pace all the way: no stops, no jumps.
    const Vec3 start{-100, 0, -40};
    DrivenView v(start);
    v.view.SetActorGlideTime(v.actor, interval);
    const double frame = 1.0 / 60;
    const double walk = std::max(2.0, 5 * interval);
    const double settled = std::max(3 * interval, 0.5);
    const float tolerance = 0.01f * speed * float(interval) + 0.01f;
    int pose = 0, checked = 0;
    float lastX = start.x;
    for (double t = frame * 0.37; t < walk; t += frame) {
        // Poses due before this frame arrive at their own times.
        while ((pose + 1) * interval <= t) {
            ++pose;
            v.now = pose * interval;
            const Vec3 at = start + Vec3{speed * float(v.now), 0, 0};
            v.view.SetActorPosition(v.actor, at.x, at.y, at.z);
        }
        v.now = t;
        v.view.FrameStep();
        const lumvex::ActorSet::Placement p = v.shown();
        if (t >= settled) {
            const Vec3 expected = start + Vec3{speed * float(t - interval), 0, 0};
            QVERIFY2(lumvex::length(p.feet - expected) <= tolerance,
                     qPrintable(QString("at %1 s: shown %2, walker was there at %3")
                                    .arg(t).arg(describe(p.feet).constData()).arg(describe(expected).constData())));
            const float step = p.feet.x - lastX;
            QVERIFY2(std::abs(step - speed * float(frame)) <= 0.02f * speed * float(frame) + 1e-3f,
                     qPrintable(QString("at %1 s the frame's step is %2").arg(t).arg(step)));
            QVERIFY2(p.walking || speed < 3, qPrintable(QString("at %1 s").arg(t)));
            ++checked;
        }
        lastX = p.feet.x;
    }
    QVERIFY(checked > 50);

    // The walker stops: poses repeat the same place, and the avatar stands still.
    const Vec3 last = start + Vec3{speed * float(pose * interval), 0, 0};
    for (int k = 0; k < 3; ++k) {
        v.now = (pose + 1 + k) * interval;
        v.view.SetActorPosition(v.actor, last.x, last.y, last.z);
        v.view.FrameStep();
        for (double t = 0; t < interval; t += frame)
            v.frame(frame);
    }
    for (int i = 0; i < 30; ++i)
        v.frame(frame);
    QVERIFY2(lumvex::length(v.shown().feet - last) < 1e-3f, describe(v.shown().feet));
    QVERIFY(!v.shown().walking);
}

void TestPartnerView::turnsTheShortWay_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<double>("interval");
    QTest::addColumn<float>("halfway");
    QTest::newRow("across north, 250 ms") << 350 << 10 << 0.25 << 0.0f;
    QTest::newRow("across north the other way, 2 s") << 10 << 350 << 2.0 << 0.0f;
    QTest::newRow("across south, 100 ms") << 170 << 190 << 0.1 << 180.0f;
    QTest::newRow("three quarters left is a quarter right, 2 s") << 0 << 270 << 2.0 << 315.0f;
    QTest::newRow("beyond a whole turn, 250 ms") << 20 << 740 << 0.25 << 20.0f;
}

void TestPartnerView::turnsTheShortWay()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(double, interval);
    QFETCH(float, halfway);
    DrivenView v({0, 0, 0}, from);
    v.view.SetActorGlideTime(v.actor, interval);
    v.view.SetActorAngle(v.actor, to);
    const int frames = 20;
    for (int i = 0; i < frames / 2; ++i)
        v.frame(interval / frames);
    auto gap = [](float a, float b) {
        const float d = std::fmod(std::abs(a - b), 360.0f);
        return std::min(d, 360.0f - d);
    };
    QVERIFY2(gap(v.shown().angle, halfway) < 0.5f, QByteArray::number(v.shown().angle));
    for (int i = frames / 2; i < frames; ++i)
        v.frame(interval / frames);
    QVERIFY2(gap(v.shown().angle, float(to)) < 1e-3f, QByteArray::number(v.shown().angle));
}

void TestPartnerView::farJumpsSnap_data()
{
    QTest::addColumn<double>("interval");
    QTest::addColumn<float>("distance");
    QTest::addColumn<bool>("snaps");
    QTest::newRow("a restart across the courtyard") << 0.25 << 300.0f << true;
    QTest::newRow("just beyond the snap distance") << 0.1 << 201.0f << true;
    QTest::newRow("a quick dash") << 0.25 << 150.0f << false;
    QTest::newRow("a walk that long ticks allow") << 2.0 << 300.0f << false;
    QTest::newRow("farther than anyone walks in 2 s") << 2.0 << 500.0f << true;
    QTest::newRow("no glide time") << 0.0 << 10.0f << true;
}

void TestPartnerView::farJumpsSnap()
{
    QFETCH(double, interval);
    QFETCH(float, distance);
    QFETCH(bool, snaps);
    const Vec3 start{-150, 0, -100};
    DrivenView v(start);
    v.view.SetActorGlideTime(v.actor, interval);
    const Vec3 target = start + lumvex::normalize(Vec3{3, 0, 4}) * distance;
    v.view.SetActorPosition(v.actor, target.x, target.y, target.z);
    v.frame(1.0 / 60);
    QCOMPARE(lumvex::length(v.shown().feet - target) < 1e-3f, snaps);
    if (snaps)
        QVERIFY(!v.shown().walking);
}

QTEST_MAIN(TestPartnerView)
#include "tst_partnerview.moc"
