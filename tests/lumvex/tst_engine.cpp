// The engine as the widget drives it: where the viewer starts, and every switch acting on the
// very next frame.
#include "engine.h"

#include <QtTest>

using namespace lumvex;

namespace {

// A card of the words' kind: opaque in the middle, half covering at its rim (premultiplied).
Image cardOf(Pixel colour, int width, int height)
{
    // The rim is three pixels wide on each side, so a 60 x 24 card keeps an opaque middle of 54 x
    // 18. Both dimensions must exceed six, or the whole card is rim.
    Image card;
    card.width = width;
    card.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool rim = x < 3 || y < 3 || x >= width - 3 || y >= height - 3;
            // Halving the three channels in one shift lets the lowest bit of each slide into its
            // neighbour; the mask clears those bits and the shifted alpha. Red 200, 30, 30 becomes
            // 100, 15, 15 under alpha 0x80.
            card.pixels.push_back(rim ? 0x80000000u | ((colour >> 1) & 0x7F7F7Fu) : colour | 0xFF000000u);
        }
    return card;
}

Image viewSized()
{
    // Both sides are odd, so the doubled device cannot halve them evenly and has to cover a last
    // column and row of its own. The resize leaves the pixels zeroed.
    Image image;
    image.width = 321;
    image.height = 217;
    image.pixels.resize(321 * 217);
    return image;
}

} // namespace

class TestEngine : public QObject {
    Q_OBJECT

private slots:
    void viewerStartsAtTheSpawn();
    // QtTest pairs a slot with the one of the same name ending in `_data`: that one fills the
    // table, and the test then runs once for each row.
    void everySwitchChangesTheNextFrame_data();
    void everySwitchChangesTheNextFrame();
    void anUnchangedFrameIsNotDrawnAgain();
    void wordsChangingAloneDrawTheSameFrame_data();
    void wordsChangingAloneDrawTheSameFrame();
    void bothDevicesFillTheView();
    void aPreparedSceneIsTakenOnceAndDrawsTheSame();
};

void TestEngine::viewerStartsAtTheSpawn()
{
    Engine engine;
    QCOMPARE(engine.player().state().feet, engine.scene().spawnFeet());
    QCOMPARE(engine.player().state().yaw, engine.scene().spawnYaw());
    // The record is a second way to read the pose, so it must agree with the player's state before
    // any step has run.
    PoseRecord record;
    engine.fillPoseRecord(record);
    QCOMPARE(record.x, engine.scene().spawnFeet().x);
    QCOMPARE(record.z, engine.scene().spawnFeet().z);
    QCOMPARE(record.angle, engine.scene().spawnYaw());
    QCOMPARE(record.eyeHeight, 28.0f);
}

void TestEngine::everySwitchChangesTheNextFrame_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("fog") << 0;
    QTest::newRow("lightmaps") << 1;
    QTest::newRow("bilinear filter") << 2;
    QTest::newRow("low-res mips") << 3;
    QTest::newRow("weapon") << 4;
    QTest::newRow("sky") << 5;
    QTest::newRow("fog colour") << 6;
}

void TestEngine::everySwitchChangesTheNextFrame()
{
    QFETCH(int, which);
    Engine engine;
    Image before = viewSized(), after = viewSized();
    // The first frame is drawn with the switches as the engine starts them, so the two pictures
    // differ by one switch alone.
    engine.render(before, Device::Software);
    EngineSwitches& s = engine.switches;
    // The on-off switches are flipped rather than set, so a row still tests a change if a default
    // is turned round.
    switch (which) {
    case 0: s.fog = !s.fog; break;
    case 1: s.lightmaps = !s.lightmaps; break;
    case 2: s.bilinearFilter = !s.bilinearFilter; break;
    case 3: s.lowResMips = !s.lowResMips; break;
    case 4: s.showWeapon = !s.showWeapon; break;
    case 5: s.skycam = !s.skycam; break;
    case 6: s.fogColor = makePixel(200, 200, 255); break;
    }
    engine.render(after, Device::Software);
    int changed = 0;
    for (std::size_t i = 0; i < before.pixels.size(); ++i)
        changed += before.pixels[i] != after.pixels[i];
    // 500 of the 69657 pixels is under one percent: enough to rule out a few stray pixels, low
    // enough for a switch that touches a small part of the view.
    QVERIFY2(changed > 500, qPrintable(QString::number(changed)));
}

void TestEngine::anUnchangedFrameIsNotDrawnAgain()
{
    Engine engine;
    Image image = viewSized();
    QVERIFY(engine.render(image, Device::Software));
    // The marker's alpha is 0x12, and a drawn frame is opaque throughout, so a marker pixel that
    // survives proves nothing was written there.
    std::fill(image.pixels.begin(), image.pixels.end(), 0x12345678u);
    QVERIFY(!engine.render(image, Device::Software));
    QCOMPARE(image.pixels.front(), 0x12345678u); // left as it was

    // Anything that changes the picture draws again: a turn, a switch, the device, an actor.
    engine.flags.spin_left = true;
    engine.step(0.05);
    // The flag is cleared before drawing, or the later step meant for the actor would turn the
    // viewer too and hide an actor change that goes unnoticed.
    engine.flags.spin_left = false;
    QVERIFY(engine.render(image, Device::Software));
    QVERIFY(!engine.render(image, Device::Software));
    engine.switches.fog = !engine.switches.fog;
    QVERIFY(engine.render(image, Device::Software));
    // The scene and the switches are as they were, so the device itself must count as part of what
    // a frame depends on.
    QVERIFY(engine.render(image, Device::SoftwareDoubled));
    std::vector<std::string> messages;
    // A model file that cannot be found still gives an actor number, and adding the actor must
    // count as a change of the picture.
    const std::int32_t actor = engine.actors().add("no-such-model.glb", {10, 0, -60}, 45, messages);
    QVERIFY(engine.render(image, Device::SoftwareDoubled));
    engine.actors().setAngle(actor, 90);
    engine.step(0.05);
    QVERIFY(engine.render(image, Device::SoftwareDoubled));
    engine.invalidateFrame();
    QVERIFY(engine.render(image, Device::SoftwareDoubled));
}

void TestEngine::wordsChangingAloneDrawTheSameFrame_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("doubled");
    QTest::addColumn<bool>("weapon");
    QTest::newRow("one thread") << 1 << false << false;
    QTest::newRow("bands") << 3 << false << false;
    QTest::newRow("doubled") << 1 << true << false;
    QTest::newRow("weapon over the words") << 1 << false << true;
}

// The partner typing while nobody moves changes only the words over them: whichever way the
// view draws that frame, it is the one a whole new frame would be.
void TestEngine::wordsChangingAloneDrawTheSameFrame()
{
    QFETCH(int, threads);
    QFETCH(bool, doubled);
    QFETCH(bool, weapon);
    const Device device = doubled ? Device::SoftwareDoubled : Device::Software;
    // `engine` may take any shortcut it has between steps, while `whole` is made to draw
    // everything anew. The same setup for both keeps the shortcut as the one difference.
    Engine engine, whole;
    for (Engine* e : {&engine, &whole}) {
        e->setDrawThreads(threads);
        e->switches.showWeapon = weapon;
        std::vector<std::string> messages;
        e->actors().add(AVATAR_MODEL_PATH, {0, 0, -80}, 90, messages);
        e->player().place({0, 0, -140}, 270);
    }
    const Image red = cardOf(makePixel(200, 30, 30), 60, 24), blue = cardOf(makePixel(30, 30, 200), 90, 30);
    // A card holds a pointer to its image, so `red` and `blue` must outlive the steps. The number
    // beside it goes with the image: 1 for red, 2 for blue.
    const Card atHead{&red, 1, {0, 60, -80}, 1.0f};
    // Each list differs from the one before it: words appear, are replaced by a larger card, fade,
    // gain a second card, vanish and return. Vanishing matters because what lay under the cards
    // has to come back.
    const std::vector<std::vector<Card>> steps = {
        {},
        {atHead},
        {Card{&blue, 2, {0, 62, -80}, 1.0f}},
        {Card{&blue, 2, {0, 62, -80}, 0.4f}}, // fading
        {Card{&blue, 2, {0, 62, -80}, 0.4f}, Card{&red, 1, {30, 20, -80}, 1.0f}},
        {},
        {atHead},
    };
    Image image = viewSized(), expected = viewSized();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The call stands left of `||` so that step 0 draws as well; the other way round it would
        // be short-circuited away. From step 1 on the engine must report that it drew.
        QVERIFY(engine.render(image, device, steps[i]) || i == 0);
        whole.invalidateFrame();
        QVERIFY(whole.render(expected, device, steps[i]));
        QVERIFY2(image.pixels == expected.pixels, qPrintable(QStringLiteral("step %1").arg(i)));
    }
}

void TestEngine::bothDevicesFillTheView()
{
    Engine engine;
    for (Device device : {Device::Software, Device::SoftwareDoubled}) {
        Image image = viewSized();
        std::fill(image.pixels.begin(), image.pixels.end(), 0x12345678u);
        engine.render(image, device);
        QCOMPARE(image.pixels.size(), std::size_t(321 * 217));
        QCOMPARE(std::count(image.pixels.begin(), image.pixels.end(), 0x12345678u), 0);
        // Finding no marker left is not enough, since a pixel could be overwritten with something
        // half clear; the alpha check demands an opaque view.
        QVERIFY(std::all_of(image.pixels.begin(), image.pixels.end(), [](Pixel p) { return (p >> 24) == 0xFF; }));
    }
    QCOMPARE(QString::fromLatin1(deviceName(Device::Software)), QStringLiteral("software"));
    QCOMPARE(QString::fromLatin1(deviceName(Device::SoftwareDoubled)), QStringLiteral("software, doubled pixels"));
}

void TestEngine::aPreparedSceneIsTakenOnceAndDrawsTheSame()
{
    Engine built;
    Image expected = viewSized();
    // This picture comes from an engine made before any scene was prepared, so it shows what the
    // ordinary way of building gives.
    built.render(expected, Device::Software);

    // Two calls prepare one scene: the first engine takes it, the second builds its own.
    Engine::prepareScene();
    Engine::prepareScene();
    // The order of these two declarations matters: the engine constructed first is the one that
    // takes the prepared scene.
    Engine prepared;
    Engine after;
    QVERIFY(&prepared.scene() != &after.scene());
    for (Engine* engine : {&prepared, &after}) {
        QCOMPARE(engine->scene().lightmapTexels(), built.scene().lightmapTexels());
        QCOMPARE(engine->player().state().feet, built.scene().spawnFeet());
        Image image = viewSized();
        engine->render(image, Device::Software);
        QVERIFY(image.pixels == expected.pixels);
    }
}

QTEST_APPLESS_MAIN(TestEngine)
#include "tst_engine.moc"
