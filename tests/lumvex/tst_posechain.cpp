// The whole way of a pose: view A's viewer moves; its pose record is read and sent as the
// program does; view B places its avatar from the message; after the glide B's avatar stands
// where A's viewer stands and faces the way it looks.
#include <lumvex/lumvex.h>
#include <lumvex/testing.h>
#include <lumvex/world/actors.h>

#include <statemessage.h>
#include <wirenumbers.h>

#include <QTest>

#include <cmath>
#include <cstring>

namespace {

struct Hold {
    bool forward = false, back = false, left = false, right = false, strafeLeft = false, strafeRight = false,
         jump = false;
};

void apply(Lumvex& view, const Hold& h)
{
    view.setMove_forward(h.forward);
    view.setMove_backward(h.back);
    view.setSpin_left(h.left);
    view.setSpin_right(h.right);
    view.setStrafe_left(h.strafeLeft);
    view.setStrafe_right(h.strafeRight);
    view.setJump_up(h.jump);
}

// Reads the pose record the way the sender does and carries it through a message.
struct Sent {
    float x, y, z, yaw;
    StateMessage received;
};

Sent sendPose(Lumvex& view)
{
    unsigned char pose[60];
    std::memcpy(pose, reinterpret_cast<const void*>(view.GetPoseAddress()), sizeof pose);
    Sent s{};
    std::memcpy(&s.x, pose + 0, 4);
    std::memcpy(&s.y, pose + 4, 4);
    std::memcpy(&s.z, pose + 8, 4);
    std::memcpy(&s.yaw, pose + 20, 4);
    const std::int32_t angle = RoundToInt32(double(s.yaw) - 90.0).value_or(0);
    const std::string message = BuildStateMessage("*N/A*", 0, s.x, s.y, s.z, angle);
    const std::optional<StateMessage> cut = CutStateMessage(message);
    if (cut)
        s.received = *cut;
    return s;
}

} // namespace

class TestPoseChain : public QObject {
    Q_OBJECT

private slots:
    void theAvatarStandsAndLooksAsThePartner_data();
    void theAvatarStandsAndLooksAsThePartner();
    void anAbsentPartnerIsDrawnGreyedAtOnce();
};

void TestPoseChain::theAvatarStandsAndLooksAsThePartner_data()
{
    QTest::addColumn<int>("move"); // which keys A holds
    QTest::addColumn<double>("seconds");
    QTest::newRow("walk forward turning left") << 0 << 1.3;
    QTest::newRow("turn right past zero") << 1 << 2.0;
    QTest::newRow("strafe right, then back up") << 2 << 0.9;
    QTest::newRow("in the air") << 3 << 0.2;
}

void TestPoseChain::theAvatarStandsAndLooksAsThePartner()
{
    QFETCH(int, move);
    QFETCH(double, seconds);

    Lumvex a, b;
    double now = 0;
    a.setClock([&now] { return now; });
    b.setClock([&now] { return now; });
    a.Initialize(1);
    b.Initialize(2);
    const std::int32_t partner = b.AddActor(QStringLiteral(AVATAR_MODEL_PATH), 10, 0, -60, 45);

    Hold hold;
    switch (move) {
    case 0: hold.forward = hold.left = true; break;
    case 1: hold.right = true; break;
    case 2: hold.strafeRight = hold.back = hold.right = true; break;
    case 3: hold.jump = hold.forward = true; break;
    }
    apply(a, hold);
    a.FrameStep();
    b.FrameStep();
    for (double t = 0; t < seconds; t += 1.0 / 60) {
        now += 1.0 / 60;
        a.FrameStep();
    }
    const Sent sent = sendPose(a);
    QVERIFY(sent.received.readable);
    if (move == 3)
        QVERIFY2(sent.y > 4, QByteArray::number(sent.y)); // caught in mid-jump

    // The receiving side, as the frame hook does it.
    const std::optional<float> x = NarrowToSingle(sent.received.numbers[0]);
    const std::optional<float> y = NarrowToSingle(sent.received.numbers[1]);
    const std::optional<std::int32_t> angle = RoundToInt32(sent.received.numbers[3]);
    QVERIFY(x && y && angle);
    b.SetActorPosition(partner, *x, *y, float(sent.received.numbers[2]));
    b.SetActorAngle(partner, *angle);
    for (int i = 0; i < 30; ++i) { // half a second: the glide is long over
        now += 1.0 / 60;
        b.FrameStep();
    }

    const std::optional<lumvex::ActorSet::Placement> placed = lumvex::Testing::engine(b).actors().placement(partner);
    QVERIFY(placed);
    const lumvex::Vec3 where{sent.x, sent.y, sent.z};
    // Seven significant digits on the wire.
    QVERIFY2(lumvex::length(placed->feet - where) < 0.01f,
             qPrintable(QString("%1 %2 %3 / %4 %5 %6").arg(placed->feet.x).arg(placed->feet.y).arg(placed->feet.z)
                            .arg(sent.x).arg(sent.y).arg(sent.z)));
    // The whole-degree angle on the wire turns the avatar to within half a degree of A's view.
    const lumvex::Vec3 looks = lumvex::forwardFromYaw(sent.yaw);
    std::vector<lumvex::MeshInstance> drawn;
    lumvex::Testing::engine(b).actors().appendDrawList(drawn);
    QVERIFY(!drawn.empty());
    const lumvex::Vec3 faces = lumvex::normalize(drawn[0].transform.transformDirection({0, 0, 1}));
    QVERIFY2(lumvex::dot(faces, looks) > std::cos(lumvex::radians(0.51f)),
             qPrintable(QString("yaw %1, faces %2 %3").arg(sent.yaw).arg(faces.x).arg(faces.z)));
}

void TestPoseChain::anAbsentPartnerIsDrawnGreyedAtOnce()
{
    Lumvex view;
    view.resize(320, 240);
    double now = 0;
    view.setClock([&now] { return now; });
    // The avatar facing the viewer, a few steps ahead of where the viewer starts.
    const lumvex::ViewerState& viewer = lumvex::Testing::engine(view).player().state();
    const lumvex::Vec3 ahead = viewer.feet + lumvex::forwardFromYaw(viewer.yaw) * 50.0f;
    const std::int32_t partner =
        view.AddActor(QStringLiteral(AVATAR_MODEL_PATH), ahead.x, 0, ahead.z, std::int32_t(viewer.yaw) + 90);
    view.FrameStep();
    const QImage present = lumvex::Testing::lastFrame(view).copy();

    // No frame step: the change is drawn by itself.
    view.SetActorPresent(partner, false);
    const QImage absent = lumvex::Testing::lastFrame(view).copy();
    QCOMPARE(absent.size(), present.size());
    int changed = 0;
    double presentLuma = 0, absentLuma = 0, presentSpread = 0, absentSpread = 0;
    for (int y = 0; y < present.height(); ++y)
        for (int x = 0; x < present.width(); ++x) {
            const QRgb p = present.pixel(x, y), a = absent.pixel(x, y);
            if (p == a)
                continue;
            ++changed;
            presentLuma += qGray(p);
            absentLuma += qGray(a);
            presentSpread += std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)});
            absentSpread += std::max({qRed(a), qGreen(a), qBlue(a)}) - std::min({qRed(a), qGreen(a), qBlue(a)});
        }
    QVERIFY2(changed > 500, qPrintable(QString::number(changed))); // the avatar covers a good part of the view
    // About half as bright, and (but for the tint of the sunlight) grey.
    const double dimming = absentLuma / presentLuma;
    QVERIFY2(dimming > 0.35 && dimming < 0.65, qPrintable(QString::number(dimming)));
    QVERIFY2(absentSpread < presentSpread * 0.35, qPrintable(QString("%1 / %2").arg(absentSpread).arg(presentSpread)));

    view.SetActorPresent(partner, true);
    QCOMPARE(lumvex::Testing::lastFrame(view), present);
    view.SetActorPresent(partner + 1, false); // no such actor: nothing changes
    QCOMPARE(lumvex::Testing::lastFrame(view), present);
}

QTEST_MAIN(TestPoseChain)
#include "tst_posechain.moc"
