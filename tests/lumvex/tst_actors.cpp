// Actors: placement, gliding, turning, walking, stand-ins for models that cannot be loaded.
#include <lumvex/world/actors.h>
#include "glbfixture.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <cmath>
#include <cstring>

using namespace lumvex;
// Makes Vec3 known to Qt's meta type system, so that the "eye" column further down can hold one.
// The macro has to stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(lumvex::Vec3)

namespace {

const std::string Avatar = AVATAR_MODEL_PATH;
const std::string Missing = "/nonexistent/progs/Zadirova.mdl";

// The tolerance itself still counts as near. A NaN on either side makes the comparison false, so a
// broken number fails the check instead of slipping through.
bool near(float a, float b, float tolerance = 0.01f)
{
    return std::abs(a - b) <= tolerance;
}

// Measures the straight distance between the points, so the tolerance is shared by the three axes
// and not granted to each.
bool near(Vec3 a, Vec3 b, float tolerance = 0.01f)
{
    return length(a - b) <= tolerance;
}

QByteArray describe(Vec3 v)
{
    return QByteArray::number(v.x) + ", " + QByteArray::number(v.y) + ", " + QByteArray::number(v.z);
}

// Passes exactly `seconds` to the set: whole frames first, then what is left. With the default
// frame, 0.04 s becomes two full steps and one of about 0.0067 s. The 1e-9 keeps rounding in the
// summed `t` from adding one more, practically empty step.
void steps(ActorSet& set, double seconds, double frame = 1.0 / 60)
{
    for (double t = 0; t < seconds - 1e-9; t += frame)
        set.step(std::min(frame, seconds - t));
}

// Asks for the list without an eye position, so no actor is left out for holding the eye.
// appendDrawList adds to what it is given, hence the new vector on each call.
std::vector<MeshInstance> drawn(const ActorSet& set)
{
    std::vector<MeshInstance> out;
    set.appendDrawList(out);
    return out;
}

// Angles as seen on a circle: 359.999 and 0 are close.
float angleGap(float a, float b)
{
    // The difference is made positive first, so fmod yields 0 up to 360, and the smaller of the
    // two ways round is taken. Angles need not be normalized: 0 and 730 are 10 apart, 0 and -90
    // are 90 apart.
    const float d = std::fmod(std::abs(a - b), 360.0f);
    return std::min(d, 360.0f - d);
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. Every test builds its own ActorSet, so handles start at 1 each time; only
// the temporary directory is shared.
class TestActors : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void glidesToANewPlacement();
    void farPlacementsSnap();
    void turnsTheShortWay_data();
    void turnsTheShortWay();
    void anAngleFacesAQuarterTurnLeftOfTheViewerYaw_data();
    void anAngleFacesAQuarterTurnLeftOfTheViewerYaw();
    void theLowestPointStandsOnTheFeet_data();
    void theLowestPointStandsOnTheFeet();
    void unknownHandlesAndBadNumbersAreIgnored();
    void aModelThatCannotBeLoadedGetsAStandIn_data();
    void aModelThatCannotBeLoadedGetsAStandIn();
    void walksWhileMovingAndStandsStill();
    void keepsWalkingBetweenPoses();
    void anActorHoldingTheEyeIsNotDrawn_data();
    void anActorHoldingTheEyeIsNotDrawn();
    void anAbsentActorIsDrawnGreyedAtHalfBrightness();

private:
    // Removed together with its files when the test object is destroyed.
    QTemporaryDir dir_;
    // Returns the full path, or an empty string when the file cannot be opened. Writing a name
    // again replaces the old content, which the rows sharing "lowest.glb" rely on. The file is
    // closed on return, so its bytes are written out before the caller loads it.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        const QString path = dir_.filePath(QString::fromStdString(name));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return path.toStdString();
    }
};

void TestActors::initTestCase()
{
    QVERIFY(dir_.isValid());
    // The tests that use the avatar expect it to load without a message, so a wrong path is
    // reported here, once, and Qt Test then skips the rest.
    QVERIFY2(QFile::exists(QString::fromStdString(Avatar)), Avatar.c_str());
}

// A new position is reached in 0.2 s at even speed: of the 40 units from x = 10 to x = 50, half
// are covered after 0.1 s, which gives x = 30. The further second shows that the figure stays
// there and does not overshoot.
void TestActors::glidesToANewPlacement()
{
    ActorSet set;
    std::vector<std::string> messages;
    const std::int32_t a = set.add(Avatar, {10, 0, -60}, 45, messages);
    // QVERIFY2 may evaluate its message even when the check holds, so messages[0] is only touched
    // when there is one.
    QVERIFY2(messages.empty(), messages.empty() ? "" : messages[0].c_str());
    QCOMPARE(a, 1);
    QVERIFY(near(set.placement(a)->feet, {10, 0, -60}));

    set.setPosition(a, {50, 0, -60});
    QVERIFY(near(set.placement(a)->feet, {10, 0, -60})); // not a jump
    steps(set, 0.1);
    QVERIFY2(near(set.placement(a)->feet, {30, 0, -60}, 0.5f), describe(set.placement(a)->feet));
    steps(set, 0.1);
    QVERIFY2(near(set.placement(a)->feet, {50, 0, -60}), describe(set.placement(a)->feet));
    steps(set, 1.0);
    QVERIFY(near(set.placement(a)->feet, {50, 0, -60}));
    QCOMPARE(set.bodies().at(0).feet.x, 50.0f);
}

// A distance of 1000 units is not glided, unlike the 40 units in the test above: the new place
// holds at once, before any step, and the jump does not start the walk.
void TestActors::farPlacementsSnap()
{
    ActorSet set;
    std::vector<std::string> messages;
    const std::int32_t a = set.add(Avatar, {0, 0, 0}, 0, messages);
    set.setPosition(a, {1000, 0, 0});
    QCOMPARE(set.placement(a)->feet.x, 1000.0f);
    set.step(1.0 / 60);
    QVERIFY(!set.placement(a)->walking);
}

// `halfway` is the angle after 0.1 s, half of the 0.2 s a turn takes. From 0 to 190 the short way
// is 170 degrees backwards, so half of it is -85, that is 275. A target of 730 is the same as 10,
// which puts the middle at 5.
void TestActors::turnsTheShortWay_data()
{
    QTest::addColumn<float>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<float>("halfway");

    QTest::newRow("350 to 10 goes through 0") << 350.f << 10 << 0.f;
    QTest::newRow("10 to 350 goes through 0") << 10.f << 350 << 0.f;
    QTest::newRow("45 to 135") << 45.f << 135 << 90.f;
    QTest::newRow("0 to 190 turns clockwise") << 0.f << 190 << 275.f;
    QTest::newRow("-90 sent as it comes") << 0.f << -90 << 315.f;
    QTest::newRow("730 is 10") << 0.f << 730 << 5.f;
}

void TestActors::turnsTheShortWay()
{
    QFETCH(float, from);
    QFETCH(int, to);
    QFETCH(float, halfway);

    ActorSet set;
    std::vector<std::string> messages;
    const std::int32_t a = set.add(Avatar, {0, 0, 0}, from, messages);
    set.setAngle(a, to);
    // The length of the short way, against which the summed steps are checked: 20 degrees for 350
    // to 10. A turn the long way would add up to 340 and fail, although it ends at the same angle.
    const float total = angleGap(from, float(to));
    float travelled = 0, last = from;
    // Twelve steps of 1/60 s make the 0.2 s of a whole turn, and the step with i == 5 completes
    // the first 0.1 s.
    for (int i = 0; i < 12; ++i) {
        set.step(1.0 / 60);
        const float now = set.placement(a)->angle;
        // Whatever number was sent, the reported angle stays from 0 up to but not including 360,
        // also while a turn passes through 0.
        QVERIFY(now >= 0 && now < 360);
        travelled += angleGap(last, now);
        last = now;
        if (i == 5) // 0.1 s
            QVERIFY2(angleGap(now, halfway) < 0.5f, QByteArray::number(now));
    }
    QVERIFY2(angleGap(last, float(to)) < 0.01f, QByteArray::number(last));
    QVERIFY2(near(travelled, total, 0.01f), QByteArray::number(travelled)); // never the long way
}

void TestActors::anAngleFacesAQuarterTurnLeftOfTheViewerYaw_data()
{
    QTest::addColumn<int>("angle");
    // -90 and 1000 lie outside one turn and have to come out as 270 and 280 do.
    for (int a : {0, 45, 90, 180, 270, -90, 1000})
        QTest::addRow("%d", a) << a;
}

void TestActors::anAngleFacesAQuarterTurnLeftOfTheViewerYaw()
{
    QFETCH(int, angle);
    // The stand-in block is one node without a transform of its own: its draw transform is
    // the actor's placement, and its front is +Z as for every model.
    ActorSet set;
    std::vector<std::string> messages;
    const std::int32_t a = set.add(Missing, {10, 0, -60}, 45, messages);
    set.setAngle(a, angle);
    // Longer than the 0.2 s of a turn, so the draw transform is read when the new angle has been
    // reached.
    steps(set, 0.5);
    const std::vector<MeshInstance> list = drawn(set);
    QCOMPARE(list.size(), std::size_t(1));
    const Vec3 front = list[0].transform.transformDirection({0, 0, 1});
    const Vec3 expected = forwardFromYaw(float(angle) + 90);
    QVERIFY2(near(front, expected, 1e-4f), describe(front) + " / " + describe(expected));
    QVERIFY(near(list[0].transform.transformPoint({0, 0, 0}), {10, 0, -60}));
    // Up stays up.
    QVERIFY(near(list[0].transform.transformDirection({0, 1, 0}), {0, 1, 0}, 1e-4f));
}

void TestActors::theLowestPointStandsOnTheFeet_data()
{
    QTest::addColumn<float>("lowest");
    QTest::newRow("a model below its origin") << -5.f;
    QTest::newRow("a model above its origin") << 7.f;
    QTest::newRow("a model already on its origin") << 0.f;
}

void TestActors::theLowestPointStandsOnTheFeet()
{
    QFETCH(float, lowest);
    // The triangle's node has no offset, so `lowest` is the height of the model's lowest point as
    // well. For -5 the origin must end up at y = 25, for 7 at y = 13, to bring that point to the
    // feet at y = 20. The two points checked below have x and z of 0, so turning the actor could
    // not move them.
    const std::string path = write("lowest.glb", glbfixture::triangle(lowest).build());
    ActorSet set;
    std::vector<std::string> messages;
    const std::int32_t a = set.add(path, {3, 20, 4}, 0, messages);
    QVERIFY2(messages.empty(), messages.empty() ? "" : messages[0].c_str());
    const std::vector<MeshInstance> list = drawn(set);
    QCOMPARE(list.size(), std::size_t(1));
    QVERIFY2(near(list[0].transform.transformPoint({0, lowest, 0}), {3, 20, 4}),
             describe(list[0].transform.transformPoint({0, lowest, 0})));
    // Kept at its own scale: ten units tall, ten units tall as an actor.
    QVERIFY(near(list[0].transform.transformPoint({0, lowest + 10, 0}), {3, 30, 4}));
    QCOMPARE(set.bodies().at(0).height, 10.0f);
    QCOMPARE(set.bodies().at(0).handle, a);
}

void TestActors::unknownHandlesAndBadNumbersAreIgnored()
{
    ActorSet set;
    std::vector<std::string> messages;
    const std::int32_t a = set.add(Avatar, {10, 0, -60}, 45, messages);
    // With one actor in the set, 1 is the only valid handle; 0 and 2 are its direct neighbours.
    // Calls with the others must leave that actor alone, which the checks after the steps confirm.
    for (std::int32_t h : {0, -1, 2, 99, INT_MIN, INT_MAX}) {
        set.setPosition(h, {0, 0, 0});
        set.setAngle(h, 180);
        QVERIFY(!set.placement(h));
    }
    // One bad component rejects the whole position. In the second call x = 0 is a good number, yet
    // the actor must stay at x = 10.
    set.setPosition(a, {NAN, 0, 0});
    set.setPosition(a, {0, INFINITY, 0});
    set.setAngle(a, INT_MIN);
    steps(set, 0.5);
    const ActorSet::Placement p = *set.placement(a);
    QVERIFY(near(p.feet, {10, 0, -60}));
    // INT_MIN degrees is a real angle: -2147483648 = -128 (mod 360), that is 232.
    QVERIFY2(near(p.angle, 232), QByteArray::number(p.angle));
    QCOMPARE(set.size(), std::size_t(1));
}

void TestActors::aModelThatCannotBeLoadedGetsAStandIn_data()
{
    QTest::addColumn<QString>("file");   // empty: a path that does not exist
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("cause");
    QTest::newRow("missing") << "" << QByteArray() << "file not found";
    QTest::newRow("not glTF") << "junk.mdl" << QByteArray("MDL\x01 an old model format") << "not a glTF binary";
    // The length of 12 is given because the data contains zero bytes, at the first of which
    // QByteArray would otherwise stop. It is a complete header that announces 255 bytes in a file
    // of 12.
    QTest::newRow("cut short") << "short.mdl" << QByteArray("glTF\x02\0\0\0\xff\0\0\0", 12) << "truncated";
}

void TestActors::aModelThatCannotBeLoadedGetsAStandIn()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, cause);
    const std::string path = file.isEmpty() ? Missing : write(file.toStdString(), std::vector<std::uint8_t>(content.begin(), content.end()));
    ActorSet set;
    // The line already there must survive: add() appends its message to the list and does not
    // replace it.
    std::vector<std::string> messages{"an earlier line"};
    const std::int32_t a = set.add(path, {10, 0, -60}, 45, messages);
    QCOMPARE(a, 1);
    QCOMPARE(messages.size(), std::size_t(2));
    const QString line = QString::fromStdString(messages[1]);
    // Only the start of the line is compared, so more detail may follow the cause.
    QVERIFY2(line.startsWith("Could not load model " + QString::fromStdString(path) + ": " + cause), qPrintable(line));
    // Something visible stands there, as tall as a person, and it still moves.
    const std::vector<MeshInstance> list = drawn(set);
    QVERIFY(!list.empty() && list[0].mesh && !list[0].mesh->indices.empty());
    QCOMPARE(set.bodies().at(0).height, 32.0f);
    set.setPosition(a, {20, 0, -60});
    steps(set, 0.3);
    QVERIFY(near(set.placement(a)->feet, {20, 0, -60}));
}

void TestActors::walksWhileMovingAndStandsStill()
{
    ActorSet set;
    std::vector<std::string> messages;
    const std::int32_t a = set.add(Avatar, {0, 0, 0}, 0, messages);
    const std::vector<MeshInstance> rest = drawn(set);
    QVERIFY(rest.size() >= 5);

    // Compares part by part, by index, at a point 12 units below each part's own origin. A limb
    // swinging about its origin leaves the origin where it is, but moves this point.
    auto differsFromRest = [&] {
        const std::vector<MeshInstance> now = drawn(set);
        int moved = 0;
        for (std::size_t i = 0; i < now.size(); ++i)
            if (!near(now[i].transform.transformPoint({0, -12, 0}), rest[i].transform.transformPoint({0, -12, 0}), 0.3f))
                ++moved;
        return moved;
    };
    // Turning on the spot is not walking.
    set.setAngle(a, 0);
    steps(set, 0.3);
    QVERIFY(!set.placement(a)->walking);
    QCOMPARE(differsFromRest(), 0);

    set.setPosition(a, {0, 0, 19});
    steps(set, 0.1);
    QVERIFY(set.placement(a)->walking);
    QVERIFY2(differsFromRest() >= 4, QByteArray::number(differsFromRest())); // arms and legs swing
    // The glide itself ends 0.2 s after setPosition; the rest of the time lets the limbs come back
    // to the rest pose.
    steps(set, 0.6);
    QVERIFY(!set.placement(a)->walking);
    // At rest the figure stands in its rest pose, only moved.
    const std::vector<MeshInstance> now = drawn(set);
    for (std::size_t i = 0; i < now.size(); ++i)
        QVERIFY(near(now[i].transform.transformPoint({0, -12, 0}), rest[i].transform.transformPoint({0, -12, 0}) + Vec3{0, 0, 19}));
}

void TestActors::keepsWalkingBetweenPoses()
{
    // Five poses a second at walking pace, stepped at 60 frames a second: the walk never
    // drops to the rest pose in between, and the figure never stops or jumps.
    ActorSet set;
    std::vector<std::string> messages;
    const std::int32_t a = set.add(Avatar, {0, 0, 0}, 0, messages);
    float lastX = 0;
    for (int pose = 1; pose <= 10; ++pose) {
        // 19.2 units in 0.2 s are 96 units a second. The next pose arrives just as the glide to
        // the last one ends, the moment at which the walk could break off.
        set.setPosition(a, {19.2f * float(pose), 0, 0});
        for (int frame = 0; frame < 12; ++frame) {
            set.step(0.2 / 12);
            const ActorSet::Placement p = *set.placement(a);
            QVERIFY2(p.walking, qPrintable(QString("pose %1 frame %2").arg(pose).arg(frame)));
            // An even glide moves 19.2 / 12 = 1.6 units a step. The lower bound catches a frame
            // without progress, the upper one a jump to the new pose.
            QVERIFY(p.feet.x > lastX && p.feet.x - lastX < 2.0f);
            lastX = p.feet.x;
        }
    }
}

void TestActors::anAbsentActorIsDrawnGreyedAtHalfBrightness()
{
    // A red-tinted triangle with a red, green and blue texture.
    QImage image(2, 2, QImage::Format_ARGB32);
    // Colours are 0xAARRGGBB: red and green in the top row, blue and white below, all opaque.
    image.setPixel(0, 0, 0xFFFF0000);
    image.setPixel(1, 0, 0xFF00FF00);
    image.setPixel(0, 1, 0xFF0000FF);
    image.setPixel(1, 1, 0xFFFFFFFF);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(image.save(&buffer, "PNG"));
    glbfixture::Builder b = glbfixture::triangle();
    const std::size_t view = b.addView(png.constData(), std::size_t(png.size()));
    b.doc["images"] = glbfixture::json::array({{{"bufferView", view}, {"mimeType", "image/png"}}});
    b.doc["textures"] = glbfixture::json::array({{{"source", 0}}});
    // Added to the red base colour the fixture's material already has, so that both the vertex
    // colour and the texture have something to turn grey.
    b.doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", 0}};
    b.doc["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"] = b.floats({0, 0, 1, 0, 0, 1}, "VEC2", 2);

    ActorSet set;
    std::vector<std::string> messages;
    const std::int32_t actor = set.add(write("textured.glb", b.build()), {0, 0, 0}, 0, messages);
    QVERIFY2(messages.empty(), messages.empty() ? "" : messages.front().c_str());
    const std::vector<MeshInstance> present = drawn(set);
    QCOMPARE(present.size(), std::size_t(1));
    QVERIFY(present[0].mesh->texture);
    QCOMPARE(present[0].mesh->vertices[0].color, Pixel(0xFFFF0000));

    // setPresent returns true only when the state changes, so the repeated call and the one for an
    // unknown handle give false.
    QVERIFY(set.setPresent(actor, false));
    QVERIFY(!set.setPresent(actor, false)); // no change
    const std::vector<MeshInstance> absent = drawn(set);
    QCOMPARE(absent.size(), std::size_t(1));
    QVERIFY(absent[0].mesh != present[0].mesh); // a new mesh, so that the frame is drawn again
    QCOMPARE(std::memcmp(&absent[0].transform, &present[0].transform, sizeof(Mat4)), 0); // where it stood
    // Each colour turns to its grey at half brightness (luma 76, 150, 29 and 255, halved).
    QCOMPARE(absent[0].mesh->vertices[0].color, makePixel(38, 38, 38));
    // Rounding matters in these numbers: 29 halves to 14, while 255 halves to 128.
    const Image& level = absent[0].mesh->texture->levels.at(0);
    QCOMPARE(level.at(0, 0), makePixel(38, 38, 38));
    QCOMPARE(level.at(1, 0), makePixel(75, 75, 75));
    QCOMPARE(level.at(0, 1), makePixel(14, 14, 14));
    QCOMPARE(level.at(1, 1), makePixel(128, 128, 128));
    QCOMPARE(present[0].mesh->texture->levels.at(0).at(0, 0), Pixel(0xFFFF0000)); // the model keeps its own

    QVERIFY(set.setPresent(actor, true));
    // Coming back restores the very mesh drawn before, not a copy in the old colours.
    QCOMPARE(drawn(set)[0].mesh, present[0].mesh);
    QVERIFY(!set.setPresent(actor + 1, false)); // no such actor
}

// Runs the tests without an application object; they work with files and images and open no
// window. The moc include has to follow the class definition.
QTEST_APPLESS_MAIN(TestActors)
#include "tst_actors.moc"

void TestActors::anActorHoldingTheEyeIsNotDrawn_data()
{
    // The actor stands at (10, 0, -60). The second eye is 7 units to the side of its middle and
    // still counts as inside; the third is 20 units away at head height.
    QTest::addColumn<Vec3>("eye");
    QTest::addColumn<bool>("drawn");
    QTest::newRow("eye inside the head") << Vec3{10, 28, -60} << false;
    QTest::newRow("eye just inside the body's side") << Vec3{17, 10, -60} << false;
    QTest::newRow("eye in front of it") << Vec3{10, 28, -40} << true;
    QTest::newRow("eye above it") << Vec3{10, 60, -60} << true;
}

void TestActors::anActorHoldingTheEyeIsNotDrawn()
{
    QFETCH(Vec3, eye);
    // Hides the helper function of the same name inside this test, which therefore calls
    // appendDrawList itself.
    QFETCH(bool, drawn);
    ActorSet set;
    std::vector<std::string> messages;
    set.add(Avatar, {10, 0, -60}, 45, messages);
    std::vector<MeshInstance> all, seen;
    set.appendDrawList(all);
    set.appendDrawList(seen, eye);
    QVERIFY(!all.empty());
    // The actor is left out as a whole: either all its parts are in the list or none.
    QCOMPARE(seen.size(), drawn ? all.size() : std::size_t(0));
}
