// The engine as the widget drives it: where the viewer starts, and every switch acting on the
// very next frame.
#include "engine.h"

#include <QtTest>

using namespace lumvex;

namespace {

Image viewSized()
{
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
    void everySwitchChangesTheNextFrame_data();
    void everySwitchChangesTheNextFrame();
    void anUnchangedFrameIsNotDrawnAgain();
    void bothDevicesFillTheView();
    void aPreparedSceneIsTakenOnceAndDrawsTheSame();
};

void TestEngine::viewerStartsAtTheSpawn()
{
    Engine engine;
    QCOMPARE(engine.player().state().feet, engine.scene().spawnFeet());
    QCOMPARE(engine.player().state().yaw, engine.scene().spawnYaw());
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
    engine.render(before, Device::Software);
    EngineSwitches& s = engine.switches;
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
    QVERIFY2(changed > 500, qPrintable(QString::number(changed)));
}

void TestEngine::anUnchangedFrameIsNotDrawnAgain()
{
    Engine engine;
    Image image = viewSized();
    QVERIFY(engine.render(image, Device::Software));
    std::fill(image.pixels.begin(), image.pixels.end(), 0x12345678u);
    QVERIFY(!engine.render(image, Device::Software));
    QCOMPARE(image.pixels.front(), 0x12345678u); // left as it was

    // Anything that changes the picture draws again: a turn, a switch, the device, an actor.
    engine.flags.spin_left = true;
    engine.step(0.05);
    engine.flags.spin_left = false;
    QVERIFY(engine.render(image, Device::Software));
    QVERIFY(!engine.render(image, Device::Software));
    engine.switches.fog = !engine.switches.fog;
    QVERIFY(engine.render(image, Device::Software));
    QVERIFY(engine.render(image, Device::SoftwareDoubled));
    std::vector<std::string> messages;
    const std::int32_t actor = engine.actors().add("no-such-model.glb", {10, 0, -60}, 45, messages);
    QVERIFY(engine.render(image, Device::SoftwareDoubled));
    engine.actors().setAngle(actor, 90);
    engine.step(0.05);
    QVERIFY(engine.render(image, Device::SoftwareDoubled));
    engine.invalidateFrame();
    QVERIFY(engine.render(image, Device::SoftwareDoubled));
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
        QVERIFY(std::all_of(image.pixels.begin(), image.pixels.end(), [](Pixel p) { return (p >> 24) == 0xFF; }));
    }
    QCOMPARE(QString::fromLatin1(deviceName(Device::Software)), QStringLiteral("software"));
    QCOMPARE(QString::fromLatin1(deviceName(Device::SoftwareDoubled)), QStringLiteral("software, doubled pixels"));
}

void TestEngine::aPreparedSceneIsTakenOnceAndDrawsTheSame()
{
    Engine built;
    Image expected = viewSized();
    built.render(expected, Device::Software);

    // Two calls prepare one scene: the first engine takes it, the second builds its own.
    Engine::prepareScene();
    Engine::prepareScene();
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
