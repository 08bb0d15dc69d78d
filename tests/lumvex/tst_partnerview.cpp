// The partner as the view shows them, on a driven clock: gliding at the partner's rhythm,
// turning, jumping; lit where they stand, with their shadow; their words over their head.
#include "wordbubble.h"

#include <lumvex/lumvex.h>
#include <lumvex/testing.h>
#include <lumvex/world/actors.h>

#include <QTest>

#include <cmath>
#include <functional>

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

// A view of 321 x 217 with the viewer at `viewer` looking along `yaw`, and the partner's avatar
// at `feet` facing the viewer, or no avatar when `feet` is empty.
struct SceneView {
    Lumvex view;
    double now = 0;
    std::int32_t actor = 0;

    SceneView(Vec3 viewer, float yaw, std::optional<Vec3> feet)
    {
        view.resize(321, 217);
        view.setClock([this] { return now; });
        Testing::engine(view).player().place(viewer, yaw);
        if (feet)
            actor = view.AddActor(QStringLiteral(AVATAR_MODEL_PATH), feet->x, feet->y, feet->z, std::int32_t(yaw) + 90);
        view.FrameStep();
    }
    QImage frame()
    {
        view.FrameStep();
        return Testing::lastFrame(view).copy();
    }
};

int brightness(QRgb c)
{
    return qRed(c) + qGreen(c) + qBlue(c);
}

// The mean brightness of the pixels where `with` differs from `without` (the avatar and its
// shadow), and how many there are.
std::pair<double, int> differingBrightness(const QImage& with, const QImage& without)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y)) {
                sum += brightness(with.pixel(x, y));
                ++count;
            }
    return {count ? sum / count : 0.0, count};
}

QByteArray describe(Vec3 v)
{
    return QByteArray::number(v.x) + ", " + QByteArray::number(v.y) + ", " + QByteArray::number(v.z);
}

} // namespace

Q_DECLARE_METATYPE(Vec3)

class TestPartnerView : public QObject {
    Q_OBJECT

private slots:
    void aSteadyWalkerMovesSteadily_data();
    void aSteadyWalkerMovesSteadily();
    void turnsTheShortWay_data();
    void turnsTheShortWay();
    void farJumpsSnap_data();
    void farJumpsSnap();
    void takesTheLightWhereItStands();
    void castsASoftShadowOnTheGround();
    void wordsBreakIntoTheLastLines_data();
    void wordsBreakIntoTheLastLines();
    void wordsFadeAfterSecondsWithoutChange();
    void wordsShowWhileThePartnerIsInSight_data();
    void wordsShowWhileThePartnerIsInSight();
    void theViewerCanBePutOnEveryStartSpot();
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

void TestPartnerView::takesTheLightWhereItStands()
{
    // The same look at the avatar, once in the open sun and once in the shadow of the south
    // wall: in the shade it gets no sun and is drawn clearly darker.
    const Vec3 toAvatar{0, 0, -50};
    const Vec3 sunny{0, 0, -60}, shaded{0, 0, -170};
    SceneView inSun(sunny - toAvatar, 90, sunny), inShade(shaded - toAvatar, 90, shaded);
    SceneView emptySun(sunny - toAvatar, 90, std::nullopt), emptyShade(shaded - toAvatar, 90, std::nullopt);
    const auto [sunBright, sunPixels] = differingBrightness(inSun.frame(), emptySun.frame());
    const auto [shadeBright, shadePixels] = differingBrightness(inShade.frame(), emptyShade.frame());
    QVERIFY2(sunPixels > 500 && shadePixels > 500, qPrintable(QString("%1, %2").arg(sunPixels).arg(shadePixels)));
    QVERIFY2(shadeBright < 0.75 * sunBright, qPrintable(QString("shade %1, sun %2").arg(shadeBright).arg(sunBright)));

    const lumvex::MeshLighting sun = Testing::engine(inSun.view).actorLighting(inSun.actor);
    const lumvex::MeshLighting shade = Testing::engine(inShade.view).actorLighting(inShade.actor);
    QVERIFY2(sun.lightColour.x > 0.5f, QByteArray::number(sun.lightColour.x));
    QCOMPARE(shade.lightColour.x, 0.0f);
    // Beside a wall less of the sky reaches the feet than in the open.
    SceneView byWall({-150, 0, 0}, 180, Vec3{-190, 0, 10});
    const lumvex::MeshLighting wall = Testing::engine(byWall.view).actorLighting(byWall.actor);
    QVERIFY2(wall.ambient.y < 0.9f * sun.ambient.y, qPrintable(QString("%1, %2").arg(wall.ambient.y).arg(sun.ambient.y)));

    // With the light maps off the avatar is lit as before: evenly.
    inSun.view.setLightmaps(false);
    inShade.view.setLightmaps(false);
    emptySun.view.setLightmaps(false);
    emptyShade.view.setLightmaps(false);
    const double flatSun = differingBrightness(inSun.frame(), emptySun.frame()).first;
    const double flatShade = differingBrightness(inShade.frame(), emptyShade.frame()).first;
    QVERIFY2(std::abs(flatSun - flatShade) < 0.1 * flatSun, qPrintable(QString("%1, %2").arg(flatShade).arg(flatSun)));
}

void TestPartnerView::castsASoftShadowOnTheGround()
{
    // Pixels the avatar does not cover but darkens: the ground around its feet, each the same
    // colour as without the avatar, only darker, darkest near the feet and fading outward.
    const Vec3 feet{0, 0, -60};
    SceneView with(feet + Vec3{0, 0, 45}, 90, feet), without(feet + Vec3{0, 0, 45}, 90, std::nullopt);
    const QImage a = with.frame(), b = without.frame();
    int shaded = 0, faint = 0;
    double darkest = 1;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (p == q || brightness(q) < 60)
                continue;
            const double r = double(qRed(p)) / std::max(1, qRed(q)), g = double(qGreen(p)) / std::max(1, qGreen(q)),
                         bl = double(qBlue(p)) / std::max(1, qBlue(q));
            if (r >= 1 || std::abs(r - g) > 0.06 || std::abs(r - bl) > 0.06)
                continue; // not the ground made darker: the avatar itself
            ++shaded;
            darkest = std::min(darkest, r);
            if (r > 0.9)
                ++faint;
        }
    QVERIFY2(shaded > 40, QByteArray::number(shaded));
    QVERIFY2(darkest < 0.85, QByteArray::number(darkest));
    QVERIFY2(faint > 5, QByteArray::number(faint)); // a soft rim, not a hard edge
}

void TestPartnerView::wordsBreakIntoTheLastLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("width"); // in letters, every letter one wide
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("caretLine");
    QTest::addColumn<int>("caretColumn");
    QTest::newRow("one short line") << "hello" << 5 << 10 << QStringList{"hello"} << 0 << 5;
    QTest::newRow("wraps after a space, the last two lines")
        << "hello world again" << 17 << 10 << QStringList{"world ", "again"} << 1 << 5;
    QTest::newRow("spaces hang past the edge") << "hello world" << 11 << 5 << QStringList{"hello ", "world"} << 1 << 5;
    QTest::newRow("a word longer than a line breaks where it must")
        << "abcdefghijklmno" << 15 << 6 << QStringList{"ghijkl", "mno"} << 1 << 3;
    QTest::newRow("line breaks end lines") << "one\ntwo\nthree" << 13 << 10 << QStringList{"two", "three"} << 1 << 5;
    QTest::newRow("the caret's line is the last shown") << "one\ntwo\nthree" << 2 << 10 << QStringList{"one"} << 0 << 2;
    QTest::newRow("a caret after a final line break") << "one\n" << 4 << 10 << QStringList{"one", ""} << 1 << 0;
    QTest::newRow("a caret where a line wraps starts the next line")
        << "hello world" << 6 << 5 << QStringList{"hello ", "world"} << 1 << 0;
    QTest::newRow("a caret beyond the end stands at the end") << "abc" << 99 << 10 << QStringList{"abc"} << 0 << 3;
    QTest::newRow("nothing to show") << "" << 0 << 10 << QStringList{} << -1 << 0;
}

void TestPartnerView::wordsBreakIntoTheLastLines()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(int, width);
    QFETCH(QStringList, lines);
    QFETCH(int, caretLine);
    QFETCH(int, caretColumn);
    const lumvex::WordLines shown = lumvex::layoutWords(text, caret, 2, width, [](QChar) { return 1; });
    QCOMPARE(QStringList(shown.lines.begin(), shown.lines.end()), lines);
    QCOMPARE(shown.caretLine, caretLine);
    if (caretLine >= 0)
        QCOMPARE(shown.caretColumn, caretColumn);
}

void TestPartnerView::wordsFadeAfterSecondsWithoutChange()
{
    const Vec3 feet{0, 0, -60};
    SceneView v(feet + Vec3{0, 0, 50}, 90, feet), plain(feet + Vec3{0, 0, 50}, 90, feet);
    const QImage noWords = plain.frame();
    auto opacity = [&v]() -> float {
        const std::vector<lumvex::Card> cards = Testing::wordCards(v.view);
        return cards.empty() ? 0.0f : cards.front().opacity;
    };
    v.view.SetActorWords(v.actor, QStringLiteral("Hallo \u00fe\u00fa\u00ff"), 9);
    QVERIFY(v.frame() != noWords);
    QCOMPARE(opacity(), 1.0f);
    // While the words hold and nothing moves, no frame is drawn.
    const int drawn = Testing::framesDrawn(v.view);
    v.now = Lumvex::WordsHoldSeconds - 0.1;
    v.frame();
    QCOMPARE(Testing::framesDrawn(v.view), drawn);
    QCOMPARE(opacity(), 1.0f);
    // The same words again are no change: the fade goes on.
    v.view.SetActorWords(v.actor, QStringLiteral("Hallo \u00fe\u00fa\u00ff"), 9);
    v.now = Lumvex::WordsHoldSeconds + Lumvex::WordsFadeSeconds / 2;
    QVERIFY2(opacity() > 0.4f && opacity() < 0.6f, QByteArray::number(opacity()));
    v.now = Lumvex::WordsHoldSeconds + Lumvex::WordsFadeSeconds + 0.01;
    QCOMPARE(opacity(), 0.0f);
    QCOMPARE(v.frame(), noWords);
    // A moved caret is a change: the words are back at once.
    v.view.SetActorWords(v.actor, QStringLiteral("Hallo \u00fe\u00fa\u00ff"), 3);
    QCOMPARE(opacity(), 1.0f);
    // No words: no bubble.
    v.view.SetActorWords(v.actor, QString(), 0);
    QCOMPARE(v.frame(), noWords);
}

void TestPartnerView::wordsShowWhileThePartnerIsInSight_data()
{
    QTest::addColumn<Vec3>("viewer");
    QTest::addColumn<float>("yaw");
    QTest::addColumn<Vec3>("partner");
    QTest::addColumn<bool>("shown");
    QTest::newRow("close by") << Vec3{0, 0, -10} << 90.f << Vec3{0, 0, -60} << true;
    QTest::newRow("a step ahead, the head above the view") << Vec3{0, 0, -50} << 90.f << Vec3{0, 0, -62} << true;
    QTest::newRow("across the courtyard, on the terrace") << Vec3{0, 0, -180} << 270.f << Vec3{-100, 32, 150} << true;
    QTest::newRow("head over the fountain's rim") << Vec3{20, 0, -60} << 270.f << Vec3{20, 0, 60} << true;
    QTest::newRow("behind the fountain's column") << Vec3{0, 0, -60} << 270.f << Vec3{0, 0, 60} << false;
    QTest::newRow("behind the east wall") << Vec3{190, 0, 0} << 0.f << Vec3{260, 0, 0} << false;
    QTest::newRow("behind the viewer") << Vec3{0, 0, -10} << 270.f << Vec3{0, 0, -60} << false;
}

void TestPartnerView::wordsShowWhileThePartnerIsInSight()
{
    QFETCH(Vec3, viewer);
    QFETCH(float, yaw);
    QFETCH(Vec3, partner);
    QFETCH(bool, shown);
    SceneView v(viewer, yaw, partner), plain(viewer, yaw, partner);
    v.view.SetActorWords(v.actor, QStringLiteral("ich bin hier\nbei der T\u00fcr"), 20);
    const QImage with = v.frame(), without = plain.frame();
    QCOMPARE(with != without, shown);
    if (!shown)
        return;
    // Readable: two lines of letters at least nine pixels high, the whole bubble in the view.
    const std::vector<lumvex::Card> cards = Testing::wordCards(v.view);
    QCOMPARE(cards.size(), std::size_t(1));
    QVERIFY2(cards[0].image->height >= 2 * 9 + 6, QByteArray::number(cards[0].image->height));
    QVERIFY(cards[0].image->width <= with.width());
}

void TestPartnerView::theViewerCanBePutOnEveryStartSpot()
{
    // Every start spot is free ground in sight of every other, looked at from there.
    Lumvex view;
    const std::vector<Lumvex::StartSpot> spots = view.StartSpots();
    QVERIFY(spots.size() >= 3);
    const auto* record = reinterpret_cast<const lumvex::PoseRecord*>(view.GetPoseAddress());
    QCOMPARE(record->x, spots[0].x); // the viewer starts on the first
    QCOMPARE(record->z, spots[0].z);
    for (std::size_t i = 0; i < spots.size(); ++i) {
        view.PlaceViewer(spots[i].x, spots[i].z, spots[i].yaw);
        QCOMPARE(record->x, spots[i].x);
        QCOMPARE(record->z, spots[i].z);
        QCOMPARE(record->angle, spots[i].yaw);
        const Vec3 eye{spots[i].x, 28, spots[i].z};
        for (std::size_t j = 0; j < spots.size(); ++j) {
            if (j == i)
                continue;
            const Vec3 other{spots[j].x, 28, spots[j].z};
            QVERIFY(Testing::engine(view).scene().clearLine(eye, other));
            const Vec3 to = lumvex::normalize(other - eye);
            const Vec3 ahead = lumvex::forwardFromYaw(spots[i].yaw);
            QVERIFY2(lumvex::dot(to, ahead) > std::cos(lumvex::radians(40)), qPrintable(QString("%1 to %2").arg(i).arg(j)));
        }
    }
}

QTEST_MAIN(TestPartnerView)
#include "tst_partnerview.moc"
