// The viewer's movement, driven with explicit time steps against small sets of boxes.
#include <lumvex/world/player.h>

#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

using namespace lumvex;

// Checks how a Player walks, turns, jumps, falls, collides and reports actor contacts. A test
// builds its own Player, feeds it flags through step(), mostly by way of run(), and then reads the
// result from state(). Position, yaw, pitch and contact memory live in the Player between calls,
// so successive runs on one object continue the same walk, and their order matters. Distances are
// derived from Walk, which holds only while steps are given the multiplier Mult. Yaw 0 looks along
// +X and yaw 90 along -Z.
Q_DECLARE_METATYPE(lumvex::Vec3)

namespace {

constexpr float Mult = 1.2f;
// Holds the same factor that run() passes to step(), so walking for s seconds should cover Walk *
// s units.
constexpr float Walk = Player::WalkSpeed * Mult; // units per second

// The floor slab of every fixture: top at y = 0.
const Aabb Floor{{-1000, -10, -1000}, {1000, 0, 1000}};

// The values index the pointer table in only(), so a new or moved entry needs the same change
// there.
enum Flag { LookUp, LookDown, SpinLeft, SpinRight, Forward, Backward, Jump, StrafeLeft, StrafeRight };

MoveFlags only(Flag f)
{
    MoveFlags m;
    // Listed in the order of Flag: Forward is 4 and picks the fifth pointer, move_forward. A
    // mismatch would compile and set the wrong key.
    bool* fields[] = {&m.look_up, &m.look_down, &m.spin_left, &m.spin_right, &m.move_forward,
                      &m.move_backward, &m.jump_up, &m.strafe_left, &m.strafe_right};
    *fields[f] = true;
    return m;
}

MoveFlags forward()
{
    return only(Forward);
}

// Steps in frames of `frame` seconds for `seconds`; collects every hit.
std::vector<std::int32_t> run(Player& p, const MoveFlags& flags, double seconds, std::span<const Aabb> solids,
                              std::span<const ActorBody> actors = {}, double frame = 1.0 / 60)
{
    std::vector<std::int32_t> hits;
    // The 1e-9 absorbs rounding in the summed t, which could otherwise add a sliver of a frame at
    // the end. A frame of zero would never finish.
    for (double t = 0; t < seconds - 1e-9; t += frame) {
        // The last step is cut to the time left, so the total is `seconds` even when frames do not
        // divide it: 1.0 s in frames of 0.3 gives three full steps and one of 0.1.
        const std::vector<std::int32_t> h = p.step(std::min(frame, seconds - t), flags, Mult, solids, actors);
        hits.insert(hits.end(), h.begin(), h.end());
    }
    return hits;
}

bool near(float a, float b, float tolerance = 0.05f)
{
    return std::abs(a - b) <= tolerance;
}

bool near(Vec3 a, Vec3 b, float tolerance)
{
    // Compares the straight-line distance, not each axis by itself, and has no default tolerance,
    // so callers state one.
    return length(a - b) <= tolerance;
}

QByteArray describe(Vec3 v)
{
    return QByteArray::number(v.x) + ", " + QByteArray::number(v.y) + ", " + QByteArray::number(v.z);
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for its
// namesake, which then runs once per row.
class TestPlayer : public QObject {
    Q_OBJECT

private slots:
    void eachFlagMovesAsNamed_data();
    void eachFlagMovesAsNamed();
    void frameRateDoesNotChangeTheWalk_data();
    void frameRateDoesNotChangeTheWalk();
    void yawStaysInRangeAndPitchWithinLimits();
    void wallsStopAndLetSlide_data();
    void wallsStopAndLetSlide();
    void theFloorHolds();
    void fallsOntoWhatIsBelow();
    void jumpGoesUpAndLands();
    void stepsAreClimbed_data();
    void stepsAreClimbed();
    void hugeTimeStepsDoNotTunnel_data();
    void hugeTimeStepsDoNotTunnel();
    void anActorHitComesOncePerContact();
    void actorsAreSolid();
    void aViewerInsideAnActorWalksOut();
    void walkingDrivesTheBob();
};

void TestPlayer::eachFlagMovesAsNamed_data()
{
    QTest::addColumn<int>("flag");
    QTest::addColumn<Vec3>("move");    // after 0.5 s, starting at the origin looking along -Z (yaw 90)
    QTest::addColumn<float>("yaw");
    QTest::addColumn<float>("pitch");

    // Half a second of walking, matching the 0.5 s that the test runs.
    const float d = Walk * 0.5f;
    QTest::newRow("move_forward goes the way the view looks") << int(Forward) << Vec3{0, 0, -d} << 90.f << 0.f;
    QTest::newRow("move_backward goes the other way") << int(Backward) << Vec3{0, 0, d} << 90.f << 0.f;
    QTest::newRow("strafe_left goes to the left") << int(StrafeLeft) << Vec3{-d, 0, 0} << 90.f << 0.f;
    QTest::newRow("strafe_right goes to the right") << int(StrafeRight) << Vec3{d, 0, 0} << 90.f << 0.f;
    // Turning left adds to yaw: 90 + 60 = 150 after half a second, a rate of 120 degrees per
    // second at this multiplier. The pitch rows imply 90 per second.
    QTest::newRow("spin_left turns counter-clockwise") << int(SpinLeft) << Vec3{} << 150.f << 0.f;
    QTest::newRow("spin_right turns clockwise") << int(SpinRight) << Vec3{} << 30.f << 0.f;
    QTest::newRow("look_up raises the view") << int(LookUp) << Vec3{} << 90.f << 45.f;
    QTest::newRow("look_down lowers it") << int(LookDown) << Vec3{} << 90.f << -45.f;
}

void TestPlayer::eachFlagMovesAsNamed()
{
    QFETCH(int, flag);
    QFETCH(Vec3, move);
    QFETCH(float, yaw);
    QFETCH(float, pitch);

    Player p({0, 0, 0}, 90);
    const Aabb solids[] = {Floor};
    run(p, only(Flag(flag)), 0.5, solids);
    const ViewerState& s = p.state();
    QVERIFY2(length(s.feet - move) < 0.1f, describe(s.feet));
    QVERIFY2(near(s.yaw, yaw), QByteArray::number(s.yaw));
    QVERIFY2(near(s.pitch, pitch), QByteArray::number(s.pitch));
    QVERIFY(s.onGround);
}

void TestPlayer::frameRateDoesNotChangeTheWalk_data()
{
    QTest::addColumn<double>("frame");
    QTest::newRow("one step") << 0.5;
    QTest::newRow("30 Hz") << 1.0 / 30;
    QTest::newRow("144 Hz") << 1.0 / 144;
}

void TestPlayer::frameRateDoesNotChangeTheWalk()
{
    QFETCH(double, frame);
    const Aabb solids[] = {Floor};
    MoveFlags diagonal;
    // At yaw 0 forward is +X and left is -Z, hence the expected direction (1, 0, -1) scaled to
    // length one before the distance is applied.
    diagonal.move_forward = diagonal.strafe_left = true;
    Player p({0, 0, 0}, 0);
    run(p, diagonal, 0.5, solids, {}, frame);
    // Forward and left together go at the walking speed, not faster.
    const Vec3 expected = normalize(Vec3{1, 0, -1}) * (Walk * 0.5f);
    QVERIFY2(near(p.state().feet, expected, 0.01f), describe(p.state().feet));

    MoveFlags turn = only(SpinLeft);
    turn.look_up = true;
    Player q({0, 0, 0}, 0);
    run(q, turn, 0.5, solids, {}, frame);
    QVERIFY(near(q.state().yaw, 60));
    QVERIFY(near(q.state().pitch, 45));
}

void TestPlayer::yawStaysInRangeAndPitchWithinLimits()
{
    const Aabb solids[] = {Floor};
    for (Flag turn : {SpinLeft, SpinRight}) {
        // Starts close to the wrap so that it is crossed early: at 120 degrees per second a step
        // of 0.037 s turns 4.44, and 350 goes to 354.44, 358.88 and then 3.32. The 400 steps make
        // nearly five turns.
        Player p({0, 0, 0}, turn == SpinLeft ? 350.0f : 10.0f);
        for (int i = 0; i < 400; ++i) {
            p.step(0.037, only(turn), Mult, solids, {});
            QVERIFY2(p.state().yaw >= 0 && p.state().yaw < 360, QByteArray::number(p.state().yaw));
        }
    }
    Player p({0, 0, 0}, 90);
    // Three seconds at 90 degrees per second would be 270, far past the limit, so the pitch has to
    // be clamped rather than merely stop short.
    run(p, only(LookUp), 3, solids);
    QCOMPARE(p.state().pitch, Player::PitchLimit);
    run(p, only(LookDown), 3, solids);
    QCOMPARE(p.state().pitch, -Player::PitchLimit);
    // place() must bring any yaw into range too: 720.5 loses two turns and gives 0.5, while -90
    // gains one and gives 270.
    p.place({0, 0, 0}, 720.5f);
    QVERIFY(near(p.state().yaw, 0.5f));
    p.place({0, 0, 0}, -90);
    QVERIFY(near(p.state().yaw, 270));
}

void TestPlayer::wallsStopAndLetSlide_data()
{
    QTest::addColumn<float>("yaw");
    QTest::addColumn<float>("slide"); // z travelled along the wall, per second of walking

    QTest::newRow("head-on: stops") << 0.f << 0.f;
    // Only the part of the motion along the wall survives. Yaw 45 has a z part of -sin(45) per
    // unit walked; yaw 330 is -30 degrees and gives +sin(30).
    QTest::newRow("at 45 degrees: slides to -Z") << 45.f << -Walk * std::sin(radians(45));
    QTest::newRow("at -30 degrees: slides to +Z") << 330.f << Walk * std::sin(radians(30));
}

void TestPlayer::wallsStopAndLetSlide()
{
    QFETCH(float, yaw);
    QFETCH(float, slide);
    // A wall across the way at x = 40, two units thick.
    const Aabb solids[] = {Floor, {{40, 0, -500}, {42, 60, 500}}};
    Player p({0, 0, 0}, yaw);
    run(p, forward(), 2.0, solids);
    const ViewerState& s = p.state();
    // The feet are the centre of the body, so it stops one radius short of the wall's near face at
    // x = 40.
    QVERIFY2(near(s.feet.x, 40 - p.bodyRadius(), 0.01f), describe(s.feet));
    // Two seconds of walking: the wall is reached well before the end, then the body slides.
    QVERIFY2(near(s.feet.z, slide * 2.0f, std::abs(slide) * 0.45f + 0.01f), describe(s.feet));
    // Skipped for the head-on row, where the sign of a zero or of a tiny rounding error means
    // nothing.
    QVERIFY(slide == 0 || std::signbit(s.feet.z) == std::signbit(slide));
    QCOMPARE(s.feet.y, 0.0f);
}

void TestPlayer::theFloorHolds()
{
    const Aabb solids[] = {Floor};
    Player p({5, 0, 5}, 90);
    // Gravity acts in these steps although no key is held, so even a fall of 100 s in one step
    // must end on the slab.
    for (double dt : {1.0 / 60, 0.1, 1.0, 100.0})
        p.step(dt, MoveFlags{}, Mult, solids, {});
    QCOMPARE(p.state().feet.y, 0.0f);
    QVERIFY(p.state().onGround);
    // With no solids at all the ground plane y = 0 still holds.
    Player q({0, 30, 0}, 90);
    // An empty span is a valid set of solids; the body starts 30 units up and must still land.
    run(q, forward(), 2.0, {});
    QCOMPARE(q.state().feet.y, 0.0f);
    QVERIFY(q.state().onGround);
}

void TestPlayer::fallsOntoWhatIsBelow()
{
    const Aabb solids[] = {Floor, {{-20, 0, -20}, {20, 16, 20}}};
    Player p({0, 80, 0}, 90);
    QVERIFY(!p.state().onGround);
    run(p, MoveFlags{}, 2.0, solids);
    QCOMPARE(p.state().feet.y, 16.0f);
    QVERIFY(p.state().onGround);
    // Walking off the edge falls to the floor.
    run(p, forward(), 1.0, solids);
    QCOMPARE(p.state().feet.y, 0.0f);
}

void TestPlayer::jumpGoesUpAndLands()
{
    const Aabb solids[] = {Floor};
    Player p({0, 0, 0}, 90);
    float highest = 0;
    // Records that the body was in the air at some point, since the checks after landing would
    // also pass if it had never jumped.
    bool left = false;
    MoveFlags jumpOnce = only(Jump);
    for (int i = 0; i < 120; ++i) {
        p.step(1.0 / 60, jumpOnce, Mult, solids, {});
        // The key is held for one frame only; otherwise the body could jump again on landing and
        // be in the air at the last check.
        jumpOnce.jump_up = false;
        highest = std::max(highest, p.state().feet.y);
        left = left || !p.state().onGround;
    }
    QVERIFY(left);
    // The range fits the ledge below: at least 16 clears its 14 units, which lie above the 10 that
    // can be climbed on foot.
    QVERIFY2(highest >= 16 && highest <= 24, QByteArray::number(highest));
    QCOMPARE(p.state().feet.y, 0.0f);
    QVERIFY(p.state().onGround);
    QCOMPARE(p.state().velocity.y, 0.0f);
    // A jump carries the body onto a ledge too high to step up.
    const Aabb ledge[] = {Floor, {{20, 0, -100}, {200, 14, 100}}};
    Player q({0, 0, 0}, 0);
    MoveFlags jumpForward = forward();
    jumpForward.jump_up = true;
    q.step(1.0 / 60, jumpForward, Mult, ledge, {});
    run(q, forward(), 1.0, ledge);
    QCOMPARE(q.state().feet.y, 14.0f);
    QVERIFY(q.state().feet.x > 20);
}

void TestPlayer::stepsAreClimbed_data()
{
    QTest::addColumn<float>("riser");
    QTest::addColumn<bool>("climbs");
    QTest::newRow("risers of 8") << 8.f << true;
    QTest::newRow("risers of 10") << 10.f << true;
    // Together with the row above, this puts the step limit between 10 and 12 units.
    QTest::newRow("risers of 12 need a jump") << 12.f << false;
}

void TestPlayer::stepsAreClimbed()
{
    QFETCH(float, riser);
    QFETCH(bool, climbs);
    // Four steps up to a terrace, treads 16 deep, starting at x = 20.
    std::vector<Aabb> solids{Floor};
    for (int k = 0; k < 4; ++k)
        solids.push_back({{20 + 16.0f * float(k), 0, -50}, {300, riser * float(k + 1), 50}});
    Player p({0, 0, 0}, 0);
    run(p, forward(), 3.0, solids);
    if (climbs) {
        // Box k starts at 20 + 16k and is riser * (k + 1) high. Risers of 8 give tops of 8, 16, 24
        // and 32, and the last one begins at x = 68.
        QCOMPARE(p.state().feet.y, riser * 4);
        QVERIFY(p.state().feet.x > 20 + 16 * 3);
    } else {
        QCOMPARE(p.state().feet.y, 0.0f);
        // Held at the first riser as at a wall, one body radius before x = 20.
        QVERIFY(near(p.state().feet.x, 20 - p.bodyRadius(), 0.01f));
    }
    // Walking back down keeps the feet on the treads, never below the floor.
    run(p, only(Backward), 3.0, solids);
    QCOMPARE(p.state().feet.y, 0.0f);
}

void TestPlayer::hugeTimeStepsDoNotTunnel_data()
{
    QTest::addColumn<double>("dt");
    QTest::addColumn<float>("multiplier");
    QTest::newRow("a tenth of a second") << 0.1 << Mult;
    QTest::newRow("one second") << 1.0 << Mult;
    QTest::newRow("a thousand seconds") << 1000.0 << Mult;
    // Time without end must still give a finite position, so step() cannot simply multiply speed
    // by dt.
    QTest::newRow("infinite dt") << std::numeric_limits<double>::infinity() << Mult;
    QTest::newRow("fifty times the speed") << 1.0 << 50.f;
}

void TestPlayer::hugeTimeStepsDoNotTunnel()
{
    QFETCH(double, dt);
    QFETCH(float, multiplier);
    // A wall a quarter unit thick, 30 units ahead.
    const Aabb solids[] = {Floor, {{30, 0, -100}, {30.25f, 60, 100}}};
    Player p({0, 0, 0}, 0);
    for (int i = 0; i < 3; ++i)
        p.step(dt, forward(), multiplier, solids, {});
    QVERIFY2(p.state().feet.x <= 30 - p.bodyRadius() + 0.01f, describe(p.state().feet));
    // A position of minus infinity would pass the bound above, so finiteness is checked
    // separately.
    QVERIFY(std::isfinite(p.state().feet.x));
    // A jump with a huge step does not carry the body through the floor or the ceiling.
    const Aabb room[] = {Floor, {{-100, 40, -100}, {100, 41, 100}}};
    Player q({0, 0, 0}, 0);
    q.step(dt, only(Jump), multiplier, room, {});
    q.step(dt, MoveFlags{}, multiplier, room, {});
    // The ceiling's underside is at y = 40, so the head, at feet plus body height, must stay
    // beneath it after both the jump and the step that follows.
    QVERIFY2(q.state().feet.y >= 0 && q.state().feet.y + q.bodyHeight() <= 40.01f, describe(q.state().feet));
}

void TestPlayer::anActorHitComesOncePerContact()
{
    const Aabb solids[] = {Floor};
    const ActorBody actors[] = {{7, {40, 0, 0}, 8, 32}};
    Player p({0, 0, 0}, 0);
    std::vector<std::int32_t> hits = run(p, forward(), 1.5, solids, actors);
    // run() gathers the hits of some 90 frames, so a single 7 means that the frames spent pressing
    // on added none.
    QCOMPARE(hits, std::vector<std::int32_t>{7});
    // Still pressing against it: no new hit.
    hits = run(p, forward(), 0.5, solids, actors);
    QVERIFY(hits.empty());
    // Away and back again: a second contact.
    hits = run(p, only(Backward), 0.5, solids, actors);
    QVERIFY(hits.empty());
    hits = run(p, forward(), 1.0, solids, actors);
    QCOMPARE(hits, std::vector<std::int32_t>{7});
}

void TestPlayer::actorsAreSolid()
{
    const Aabb solids[] = {Floor};
    const ActorBody actors[] = {{1, {40, 0, 0}, 8, 32}};
    Player p({0, 0, 0}, 0);
    run(p, forward(), 2.0, solids, actors);
    // Measured in the floor plane between the two centres. The 16 is the actor's 8 plus 8 for the
    // viewer.
    const float gap = std::hypot(p.state().feet.x - 40, p.state().feet.z);
    QVERIFY2(gap >= 16 - 0.01f, describe(p.state().feet));
    // The gap alone would also hold if the viewer had passed through and come out on the far side.
    QVERIFY(p.state().feet.x < 40);
    // Walking at it slightly off-centre slides round it.
    Player q({0, 0, 1}, 0);
    run(q, forward(), 3.0, solids, actors);
    QVERIFY2(q.state().feet.x > 40, describe(q.state().feet));
}

void TestPlayer::aViewerInsideAnActorWalksOut()
{
    const Aabb solids[] = {Floor};
    // Both partners start on the same spot.
    const ActorBody actors[] = {{3, {0, 0, 0}, 8, 32}};
    // With both centres on one spot there is no direction from one to the other, so several
    // headings are tried. Each must keep over 90% of the free walking distance and report the
    // overlap once.
    for (float yaw : {0.f, 90.f, 225.f}) {
        Player p({0, 0, 0}, yaw);
        const std::vector<std::int32_t> hits = run(p, forward(), 1.0, solids, actors);
        QVERIFY2(std::hypot(p.state().feet.x, p.state().feet.z) > Walk * 0.9f, describe(p.state().feet));
        QCOMPARE(hits, std::vector<std::int32_t>{3});
    }
}

void TestPlayer::walkingDrivesTheBob()
{
    const Aabb solids[] = {Floor};
    Player p({0, 0, 0}, 0);
    p.step(0.1, MoveFlags{}, Mult, solids, {});
    QVERIFY(!p.state().walking);
    QCOMPARE(p.state().bobPhase, 0.0f);
    p.step(0.1, forward(), Mult, solids, {});
    QVERIFY(p.state().walking);
    // Kept to show at the end that the phase stands still, neither advancing nor resetting, during
    // the jump step.
    const float phase = p.state().bobPhase;
    QVERIFY(phase > 0);
    // Against a wall the body does not move, so it does not walk either.
    const Aabb wall[] = {Floor, {{8, 0, -50}, {10, 50, 50}}};
    Player q({0, 0, 0}, 0);
    q.step(0.1, forward(), Mult, wall, {});
    QVERIFY(!q.state().walking);
    // Nor in the air.
    MoveFlags jumpForward = forward();
    jumpForward.jump_up = true;
    // Both keys are held and the body does move, yet leaving the ground within this step is enough
    // to stop the bob.
    p.step(0.1, jumpForward, Mult, solids, {});
    QVERIFY(!p.state().onGround);
    QVERIFY(!p.state().walking);
    QCOMPARE(p.state().bobPhase, phase);
}

// Makes a main() without an application object, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestPlayer)
#include "tst_player.moc"
