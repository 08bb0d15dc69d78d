// The software renderer and the frames it draws, checked on the pixels of small fixtures and of
// the courtyard.
#include <lumvex/core/renderer.h>
#include <lumvex/core/scene.h>
#include <lumvex/core/textures.h>
#include <lumvex/core/viewdrawer.h>

#include <QtTest>

#include <cmath>
#include <memory>

using namespace lumvex;

Q_DECLARE_METATYPE(lumvex::Vec3)

namespace {

constexpr int W = 160, H = 120; // focal length 80 pixels at a 90 degree field of view
constexpr Pixel Background = makePixel(10, 20, 30);

Image blank(int w = W, int h = H)
{
    Image image;
    image.width = w;
    image.height = h;
    return image;
}

Pixel at(const Image& image, int x, int y) { return image.at(x, y) & 0xFFFFFFu; }

int red(Pixel p) { return int((p >> 16) & 0xFF); }
int green(Pixel p) { return int((p >> 8) & 0xFF); }
int blue(Pixel p) { return int(p & 0xFF); }
double luma(Pixel p) { return 0.299 * red(p) + 0.587 * green(p) + 0.114 * blue(p); }

// Where a world point lands on a W x H screen for a camera at `eye` looking along yaw and pitch.
QPointF project(const Camera& camera, Vec3 p, int w = W, int h = H)
{
    const float yaw = radians(camera.yawDegrees), pitch = radians(camera.pitchDegrees);
    const Vec3 f{std::cos(pitch) * std::cos(yaw), std::sin(pitch), -std::cos(pitch) * std::sin(yaw)};
    const Vec3 r{std::sin(yaw), 0, std::cos(yaw)};
    const Vec3 u = cross(r, f);
    const Vec3 d = p - camera.eye;
    const float focal = float(w) / 2 / std::tan(radians(camera.horizontalFovDegrees) / 2);
    return {w / 2.0 + focal * dot(d, r) / dot(d, f), h / 2.0 - focal * dot(d, u) / dot(d, f)};
}

Camera lookingAlongMinusZ(Vec3 eye = {0, 0, 0})
{
    Camera camera;
    camera.eye = eye;
    camera.yawDegrees = 90;
    return camera;
}

RenderOptions plain()
{
    RenderOptions options;
    options.fog = false;
    options.lightmaps = false;
    options.bilinearFilter = false;
    return options;
}

// A flat rectangle at depth plane z, facing +z (toward an eye at larger z) or -z.
TriangleMesh quad(float x0, float x1, float y0, float y1, float z, bool facingPlusZ, Pixel colour)
{
    TriangleMesh mesh;
    const Vec3 n{0, 0, facingPlusZ ? 1.0f : -1.0f};
    const Vec3 corners[4] = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
    for (int k = 0; k < 4; ++k)
        mesh.vertices.push_back({corners[k], n, {corners[k].x, corners[k].y}, colour});
    if (facingPlusZ)
        mesh.indices = {0, 1, 2, 0, 2, 3};
    else
        mesh.indices = {0, 2, 1, 0, 3, 2};
    return mesh;
}

// A scene of boxes without light baking subtleties: no ambient occlusion, ambient only unless
// lights are given.
Scene boxScene(std::vector<SceneBox> boxes, std::vector<SceneLight> lights = {}, Vec3 ambient = {1, 1, 1})
{
    SceneDescription d;
    d.boxes = std::move(boxes);
    d.lights = std::move(lights);
    d.ambient = ambient;
    d.ambientOcclusion = false;
    d.lightmapTexel = 2;
    return Scene(std::move(d));
}

SceneBox box(Aabb bounds, std::shared_ptr<const Texture> texture, float repeat)
{
    SceneBox b;
    b.bounds = bounds;
    b.texture = std::move(texture);
    b.repeat = repeat;
    return b;
}

int countPixels(const Image& image, Pixel colour)
{
    int n = 0;
    for (Pixel p : image.pixels)
        n += (p & 0xFFFFFFu) == (colour & 0xFFFFFFu);
    return n;
}

double variance(const std::vector<double>& values)
{
    double mean = 0;
    for (double v : values)
        mean += v;
    mean /= double(values.size());
    double sum = 0;
    for (double v : values)
        sum += (v - mean) * (v - mean);
    return sum / double(values.size());
}

} // namespace

class TestRenderer : public QObject {
    Q_OBJECT

private slots:
    void meshCoversItsScreenRegion_data();
    void meshCoversItsScreenRegion();
    void wallCrossingTheNearPlaneLeavesNoHole_data();
    void wallCrossingTheNearPlaneLeavesNoHole();
    void nearerSurfaceHidesFartherInEitherOrder_data();
    void nearerSurfaceHidesFartherInEitherOrder();
    void clearingDepthLetsFartherSurfacesDrawOver();
    void brokenMeshDrawsNothingAndDoesNotCrash();
    void meshNearTheEdgesOfViewAndBandDrawsAsIfNeverSkipped_data();
    void meshNearTheEdgesOfViewAndBandDrawsAsIfNeverSkipped();
    void wallSeenEdgeOnFromCloseByDraws_data();
    void wallSeenEdgeOnFromCloseByDraws();
    void twoRenderersKeepTheirOwnState();

    void fogDarkensFarPixelsOnly_data();
    void fogDarkensFarPixelsOnly();
    void nearestShowsTexelStepsBilinearSmoothsThem();
    void lightmapsBakeLightAndShadow_data();
    void lightmapsBakeLightAndShadow();
    void lowResMipsSmoothDistantTexture();
    void meshesAreLitOnlyWithLightmaps();

    void weaponCoversLowerRightOnlyWhenShown();
    void bobbingMovesTheViewOnlyWhileWalking_data();
    void bobbingMovesTheViewOnlyWhileWalking();
    void skyShowsOnlyWithSkycam_data();
    void skyShowsOnlyWithSkycam();
    void doubledDeviceDrawsHalfResolutionBlocks();

    void courtyardIsWalledAndSolid();
    void courtyardStepsClimbToTheTerrace();
    void spawnSeesTheAvatarAhead();
};

void TestRenderer::meshCoversItsScreenRegion_data()
{
    QTest::addColumn<float>("yaw");
    QTest::addColumn<float>("z");
    QTest::addColumn<bool>("facingPlusZ");
    QTest::addColumn<float>("x0");
    QTest::addColumn<float>("x1");
    QTest::addColumn<bool>("visible");

    QTest::newRow("ahead") << 90.0f << -50.0f << true << -10.0f << 10.0f << true;
    QTest::newRow("ahead, off centre") << 90.0f << -40.0f << true << 5.0f << 30.0f << true;
    QTest::newRow("ahead, past the left edge") << 90.0f << -20.0f << true << -60.0f << -5.0f << true;
    QTest::newRow("ahead, seen from behind") << 90.0f << -50.0f << false << -10.0f << 10.0f << false;
    QTest::newRow("behind the eye, facing it") << 90.0f << 50.0f << false << -10.0f << 10.0f << false;
    QTest::newRow("behind the eye, facing away") << 90.0f << 50.0f << true << -10.0f << 10.0f << false;
    QTest::newRow("ahead of a turned eye, seen from behind") << 270.0f << 50.0f << true << -10.0f << 10.0f << false;
}

void TestRenderer::meshCoversItsScreenRegion()
{
    QFETCH(float, yaw);
    QFETCH(float, z);
    QFETCH(bool, facingPlusZ);
    QFETCH(float, x0);
    QFETCH(float, x1);
    QFETCH(bool, visible);
    constexpr float y0 = -8, y1 = 12;
    const Pixel colour = makePixel(200, 40, 40);
    const TriangleMesh mesh = quad(x0, x1, y0, y1, z, facingPlusZ, colour);
    Camera camera = lookingAlongMinusZ();
    camera.yawDegrees = yaw;

    Renderer renderer;
    Image image = blank();
    renderer.beginFrame(image, camera, plain(), Background);
    renderer.drawMesh(mesh, Mat4::identity(), MeshLighting{});

    if (!visible) {
        QCOMPARE(countPixels(image, Background), W * H);
        return;
    }
    const QPointF a = project(camera, {x0, y1, z}), b = project(camera, {x1, y0, z});
    const QRectF expected(a, b);
    int wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const QPointF centre(x + 0.5, y + 0.5);
            const bool inside = expected.adjusted(1, 1, -1, -1).contains(centre);
            const bool outside = !expected.adjusted(-1, -1, 1, 1).contains(centre);
            const Pixel p = at(image, x, y);
            if ((inside && p != (colour & 0xFFFFFFu)) || (outside && p != (Background & 0xFFFFFFu)))
                ++wrong;
        }
    QCOMPARE(wrong, 0);
    QVERIFY(countPixels(image, colour) > 0);
}

void TestRenderer::wallCrossingTheNearPlaneLeavesNoHole_data()
{
    QTest::addColumn<float>("yaw");
    QTest::addColumn<float>("pitch");
    QTest::addColumn<float>("distance");

    QTest::newRow("glancing, 45 degrees") << 135.0f << 0.0f << 3.0f;
    QTest::newRow("glancing, 80 degrees off") << 170.0f << 0.0f << 3.0f;
    QTest::newRow("nearly square on, close") << 100.0f << 0.0f << 2.0f;
    QTest::newRow("glancing, looking down") << 135.0f << -40.0f << 3.0f;
    QTest::newRow("glancing, looking up") << 120.0f << 50.0f << 3.0f;
}

void TestRenderer::wallCrossingTheNearPlaneLeavesNoHole()
{
    // A wall far wider than the view, its plane a few units in front of the eye and reaching
    // behind it. Each pixel whose ray meets the wall must show it; the others must not.
    QFETCH(float, yaw);
    QFETCH(float, pitch);
    QFETCH(float, distance);
    const Pixel colour = makePixel(90, 200, 90);
    Camera camera = lookingAlongMinusZ();
    camera.yawDegrees = yaw;
    camera.pitchDegrees = pitch;

    const float y = radians(yaw), p = radians(pitch);
    const Vec3 f{std::cos(p) * std::cos(y), std::sin(p), -std::cos(p) * std::sin(y)};
    const Vec3 r{std::sin(y), 0, std::cos(y)};
    const Vec3 u = cross(r, f);
    const float focal = W / 2.0f;
    // 1: must show the wall, 0: must not, -1: too close to the wall's horizon to say.
    auto expected = [&](int px, int py) {
        const Vec3 d = f + r * ((px + 0.5f - W / 2.0f) / focal) + u * ((H / 2.0f - (py + 0.5f)) / focal);
        if (d.z > 0.02f)
            return 0;
        if (d.z > -0.02f)
            return -1;
        const float t = distance / -d.z;
        const Vec3 hit = d * t;
        if (std::abs(hit.x) > 990 || std::abs(hit.y) > 990)
            return std::abs(hit.x) > 1010 || std::abs(hit.y) > 1010 ? 0 : -1;
        return 1;
    };

    const Scene scene = boxScene({box({{-1000, -1000, -distance - 10}, {1000, 1000, -distance}},
                                      std::make_shared<const Texture>(makeSolid(8, colour)), 32)});
    const TriangleMesh mesh = quad(-1000, 1000, -1000, 1000, -distance, true, colour);
    for (int asMesh = 0; asMesh < 2; ++asMesh) {
        Renderer renderer;
        Image image = blank();
        renderer.beginFrame(image, camera, plain(), Background);
        if (asMesh)
            renderer.drawMesh(mesh, Mat4::identity(), MeshLighting{});
        else
            renderer.drawSurfaces(scene.surfaces());
        int holes = 0, stray = 0, shown = 0;
        for (int py = 0; py < H; ++py)
            for (int px = 0; px < W; ++px) {
                const bool drawn = at(image, px, py) == (colour & 0xFFFFFFu);
                const int want = expected(px, py);
                holes += want == 1 && !drawn;
                stray += want == 0 && drawn;
                shown += drawn;
            }
        QCOMPARE(holes, 0);
        QCOMPARE(stray, 0);
        QVERIFY(shown > W * H / 3);
    }
}

void TestRenderer::nearerSurfaceHidesFartherInEitherOrder_data()
{
    QTest::addColumn<bool>("nearFirst");
    QTest::newRow("near first") << true;
    QTest::newRow("far first") << false;
}

void TestRenderer::nearerSurfaceHidesFartherInEitherOrder()
{
    QFETCH(bool, nearFirst);
    const Pixel nearColour = makePixel(250, 0, 0), farColour = makePixel(0, 0, 250);
    const TriangleMesh nearQuad = quad(-10, 10, -10, 10, -30, true, nearColour);
    const TriangleMesh farQuad = quad(-40, 40, -40, 40, -60, true, farColour);
    Renderer renderer;
    Image image = blank();
    renderer.beginFrame(image, lookingAlongMinusZ(), plain(), Background);
    renderer.drawMesh(nearFirst ? nearQuad : farQuad, Mat4::identity(), MeshLighting{});
    renderer.drawMesh(nearFirst ? farQuad : nearQuad, Mat4::identity(), MeshLighting{});
    QCOMPARE(at(image, W / 2, H / 2), nearColour & 0xFFFFFFu);
    QCOMPARE(at(image, W / 2 + 35, H / 2), farColour & 0xFFFFFFu);
}

void TestRenderer::clearingDepthLetsFartherSurfacesDrawOver()
{
    // The weapon is drawn over the scene this way: after a depth clear, what comes next wins
    // wherever it covers, however far it is, and only there. Two frames in turn show that a
    // clear in one frame leaves the next frame's depth test whole.
    const Pixel nearColour = makePixel(250, 0, 0), farColour = makePixel(0, 0, 250);
    const TriangleMesh nearQuad = quad(-40, 40, -40, 40, -30, true, nearColour);
    const TriangleMesh farQuad = quad(-10, 10, -10, 10, -60, true, farColour);
    Renderer renderer;
    for (int frame = 0; frame < 2; ++frame) {
        Image image = blank();
        renderer.beginFrame(image, lookingAlongMinusZ(), plain(), Background);
        renderer.drawMesh(nearQuad, Mat4::identity(), MeshLighting{});
        renderer.drawMesh(farQuad, Mat4::identity(), MeshLighting{});
        QCOMPARE(at(image, W / 2, H / 2), nearColour & 0xFFFFFFu); // hidden: depth test holds
        renderer.clearDepth();
        renderer.drawMesh(farQuad, Mat4::identity(), MeshLighting{});
        QCOMPARE(at(image, W / 2, H / 2), farColour & 0xFFFFFFu);
        QCOMPARE(at(image, W / 2 + 60, H / 2), nearColour & 0xFFFFFFu);
    }
}

void TestRenderer::brokenMeshDrawsNothingAndDoesNotCrash()
{
    // Models come from files: indices past the vertices and positions that are not numbers must
    // neither crash nor draw garbage; the sound triangle still draws.
    TriangleMesh mesh = quad(-10, 10, -10, 10, -30, true, makePixel(250, 250, 0));
    mesh.indices.insert(mesh.indices.end(), {0, 1, 99, 7, 8, 9});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    mesh.vertices.push_back({{nan, 0, -30}, {0, 0, 1}, {}, 0xFFFFFFFFu});
    mesh.vertices.push_back({{inf, -inf, -30}, {0, 0, 1}, {nan, inf}, 0xFFFFFFFFu});
    mesh.vertices.push_back({{0, 1e30f, -1e-30f}, {nan, 0, 1}, {1e30f, -1e30f}, 0xFFFFFFFFu});
    mesh.indices.insert(mesh.indices.end(), {4, 5, 6, 0, 4, 1, 2, 6, 3});
    Renderer renderer;
    Image image = blank();
    renderer.beginFrame(image, lookingAlongMinusZ(), plain(), Background);
    renderer.drawMesh(mesh, Mat4::identity(), MeshLighting{});
    QCOMPARE(at(image, W / 2, H / 2), makePixel(250, 250, 0) & 0xFFFFFFu);
    QCOMPARE(at(image, 2, 2), Background & 0xFFFFFFu);
}

void TestRenderer::meshNearTheEdgesOfViewAndBandDrawsAsIfNeverSkipped_data()
{
    // A box of 2 x 2 x 2 around `centre`, seen from the origin along -z: at depth 21, its far
    // side, the left and right edges of the view lie at x = -21 and 21, the top and bottom ones
    // at y = 15.75 and -15.75, and the frustum is a pixel (a quarter of a unit there) wider.
    // It is drawn in two bands split at row `border` (0: one band), placed in the world or in
    // the eye frame (the same frame here). `seen`: some of it shows.
    QTest::addColumn<Vec3>("centre");
    QTest::addColumn<int>("border");
    QTest::addColumn<bool>("eyeMesh");
    QTest::addColumn<bool>("seen");

    QTest::newRow("in the middle") << Vec3{0, 0, -20} << 0 << false << true;
    QTest::newRow("across the left edge") << Vec3{-20.5f, 0, -20} << 0 << false << true;
    QTest::newRow("a hair inside the left edge") << Vec3{-21.8f, 0, -20} << 0 << false << true;
    QTest::newRow("a hair past the left edge, in the frustum") << Vec3{-22.1f, 0, -20} << 0 << false << false;
    QTest::newRow("just past the left edge") << Vec3{-22.4f, 0, -20} << 0 << false << false;
    QTest::newRow("across the right edge") << Vec3{20.5f, 0, -20} << 0 << false << true;
    QTest::newRow("a hair inside the right edge") << Vec3{21.8f, 0, -20} << 0 << false << true;
    QTest::newRow("just past the right edge") << Vec3{22.4f, 0, -20} << 0 << false << false;
    QTest::newRow("across the top edge") << Vec3{0, 15.5f, -20} << 0 << false << true;
    QTest::newRow("a hair inside the top edge") << Vec3{0, 16.6f, -20} << 0 << false << true;
    QTest::newRow("just past the top edge") << Vec3{0, 17.1f, -20} << 0 << false << false;
    QTest::newRow("across the bottom edge") << Vec3{0, -15.5f, -20} << 0 << false << true;
    QTest::newRow("just past the bottom edge") << Vec3{0, -17.1f, -20} << 0 << false << false;
    QTest::newRow("across the near plane") << Vec3{2.5f, 0, -1.5f} << 0 << false << true;
    QTest::newRow("behind the eye") << Vec3{0, 0, 5} << 0 << false << false;
    QTest::newRow("around the eye") << Vec3{0, 0, 0.5f} << 0 << false << false;
    QTest::newRow("band border through it") << Vec3{0, 0, -20} << H / 2 << false << true;
    QTest::newRow("band border at its top") << Vec3{0, 0, -20} << H / 2 - 4 << false << true;
    QTest::newRow("band border at its bottom") << Vec3{0, 0, -20} << H / 2 + 4 << false << true;
    QTest::newRow("band border a row below it") << Vec3{0, 0, -20} << H / 2 + 6 << false << true;
    QTest::newRow("band border rows below it") << Vec3{0, 0, -20} << H / 2 + 12 << false << true;
    QTest::newRow("band border rows above it") << Vec3{0, 0, -20} << H / 2 - 12 << false << true;
    QTest::newRow("held, across the right edge") << Vec3{20.5f, -8, -20} << 0 << true << true;
    QTest::newRow("held, across a band border") << Vec3{8, -8, -20} << H / 2 + 32 << true << true;
    QTest::newRow("held, just past the bottom edge") << Vec3{0, -17.1f, -20} << 0 << true << false;
}

void TestRenderer::meshNearTheEdgesOfViewAndBandDrawsAsIfNeverSkipped()
{
    // A mesh whose box lies outside the view or the band is skipped whole. Two far vertices that
    // no triangle uses stretch the box over the whole view, so that the same triangles are drawn
    // without ever being skipped: the pictures must be the same.
    QFETCH(Vec3, centre);
    QFETCH(int, border);
    QFETCH(bool, eyeMesh);
    QFETCH(bool, seen);
    const Pixel colour = makePixel(200, 40, 40);
    TriangleMesh box;
    appendBox(box, {centre - Vec3{1, 1, 1}, centre + Vec3{1, 1, 1}}, colour);
    TriangleMesh stretched = box;
    stretched.vertices.push_back({{-1000, -1000, -1000}, {0, 0, 1}, {}, colour});
    stretched.vertices.push_back({{1000, 1000, -1000}, {0, 0, 1}, {}, colour});

    auto draw = [&](const TriangleMesh& mesh) {
        Image image = blank();
        const int borders[3] = {0, border > 0 ? border : H, H};
        for (int band = 0; band < 2; ++band) {
            Renderer renderer;
            renderer.beginFrame(image, lookingAlongMinusZ(), plain(), Background, borders[band], borders[band + 1]);
            if (eyeMesh)
                renderer.drawEyeMesh(mesh, Mat4::identity(), MeshLighting{});
            else
                renderer.drawMesh(mesh, Mat4::identity(), MeshLighting{});
        }
        return image;
    };
    const Image skippable = draw(box), whole = draw(stretched);
    QCOMPARE(countPixels(whole, Background) < W * H, seen);
    QCOMPARE(skippable.pixels, whole.pixels);
}

void TestRenderer::wallSeenEdgeOnFromCloseByDraws_data()
{
    QTest::addColumn<bool>("bilinear");
    QTest::newRow("nearest") << false;
    QTest::newRow("bilinear") << true;
}

void TestRenderer::wallSeenEdgeOnFromCloseByDraws()
{
    // An untextured wall with texture coordinates to +-300, seen from 0.06 units off it and
    // nearly along it: one span block crosses more texels than a signed 16.16 step holds (the
    // fault the undefined-behaviour sanitizer reported from this very view).
    QFETCH(bool, bilinear);
    TriangleMesh wall = quad(-68, 68, -68, 68, 0, true, makePixel(255, 255, 255));
    for (Vertex& v : wall.vertices)
        v.uv = {v.position.x * (300.0f / 68), v.position.y * (300.0f / 68)};
    Camera camera;
    camera.eye = {27.5f, 2.8f, 0.0634f};
    camera.yawDegrees = 177.75f;
    camera.pitchDegrees = -30.71f;
    RenderOptions options = plain();
    options.bilinearFilter = bilinear;
    Renderer renderer;
    Image image = blank();
    renderer.beginFrame(image, camera, options, Background);
    renderer.drawMesh(wall, Mat4::identity(), MeshLighting{});
    int drawn = 0;
    for (Pixel p : image.pixels) {
        if ((p & 0xFFFFFFu) == (Background & 0xFFFFFFu))
            continue;
        ++drawn;
        // White under grey light: every pixel of the wall is a grey, whatever texel it took.
        QVERIFY2(red(p) == green(p) && green(p) == blue(p), qPrintable(QString::number(p, 16)));
    }
    QVERIFY2(drawn > 400, qPrintable(QString::number(drawn)));
}

void TestRenderer::twoRenderersKeepTheirOwnState()
{
    const TriangleMesh mesh = quad(-10, 10, -10, 10, -30, true, makePixel(0, 250, 0));
    Image reference = blank();
    Renderer alone;
    alone.beginFrame(reference, lookingAlongMinusZ(), plain(), Background);
    alone.drawMesh(mesh, Mat4::identity(), MeshLighting{});

    Renderer first, second;
    Image a = blank(), b = blank(64, 48);
    first.beginFrame(a, lookingAlongMinusZ(), plain(), Background);
    Camera elsewhere = lookingAlongMinusZ({100, 50, 0});
    elsewhere.yawDegrees = 10;
    RenderOptions other = plain();
    other.fog = true;
    second.beginFrame(b, elsewhere, other, makePixel(255, 255, 255));
    second.drawMesh(mesh, Mat4::identity(), MeshLighting{});
    first.drawMesh(mesh, Mat4::identity(), MeshLighting{});
    QCOMPARE(a.pixels, reference.pixels);
}

void TestRenderer::fogDarkensFarPixelsOnly_data()
{
    QTest::addColumn<bool>("fog");
    QTest::addColumn<Pixel>("fogColour");
    QTest::newRow("fog off") << false << makePixel(0, 0, 0);
    QTest::newRow("black fog") << true << makePixel(0, 0, 0);
    QTest::newRow("red fog") << true << makePixel(255, 0, 0);
}

void TestRenderer::fogDarkensFarPixelsOnly()
{
    // A long white floor: its bottom rows lie a few units away, the rows above the middle of the
    // screen hundreds of units away.
    QFETCH(bool, fog);
    QFETCH(Pixel, fogColour);
    const Scene scene = boxScene({box({{-300, -10, -2000}, {300, 0, 100}},
                                      std::make_shared<const Texture>(makeSolid(8, makePixel(200, 200, 200))), 32)});
    RenderOptions options = plain();
    options.fog = fog;
    options.fogColor = fogColour;
    Renderer renderer;
    Image image = blank();
    renderer.beginFrame(image, lookingAlongMinusZ({0, 10, 0}), options, Background);
    renderer.drawSurfaces(scene.surfaces());
    const Pixel nearPixel = at(image, W / 2, H - 1), farPixel = at(image, W / 2, H / 2);
    if (!fog) {
        QCOMPARE(nearPixel, makePixel(200, 200, 200) & 0xFFFFFFu);
        QCOMPARE(farPixel, makePixel(200, 200, 200) & 0xFFFFFFu);
        return;
    }
    QVERIFY2(luma(nearPixel) > 185, qPrintable(QString::number(nearPixel, 16)));
    if (fogColour == makePixel(0, 0, 0)) {
        QVERIFY2(luma(farPixel) < 0.5 * luma(nearPixel), qPrintable(QString::number(farPixel, 16)));
    } else {
        QVERIFY2(red(farPixel) > 215 && green(farPixel) < 100, qPrintable(QString::number(farPixel, 16)));
    }
    // Fog grows steadily with distance, row by row up the floor.
    for (int y = H - 1; y > H / 2; --y)
        QVERIFY(green(at(image, W / 2, y - 1)) <= green(at(image, W / 2, y)));
}

void TestRenderer::nearestShowsTexelStepsBilinearSmoothsThem()
{
    // An 8 x 8 checker blown up over a wall close by: each texel spans many pixels.
    const Pixel dark = makePixel(20, 20, 20), light = makePixel(230, 230, 230);
    const Scene scene = boxScene({box({{-20, -20, -40}, {20, 20, -30}},
                                      std::make_shared<const Texture>(makeChecker(8, 8, dark, light)), 20)});
    int largestStep[2] = {0, 0}, distinct[2] = {0, 0};
    for (int filtered = 0; filtered < 2; ++filtered) {
        RenderOptions options = plain();
        options.bilinearFilter = filtered == 1;
        Renderer renderer;
        Image image = blank();
        renderer.beginFrame(image, lookingAlongMinusZ(), options, Background);
        renderer.drawSurfaces(scene.surfaces());
        QSet<int> levels;
        for (int x = 35; x < W - 35; ++x) {
            const int v = green(at(image, x, H / 2 + 3));
            levels.insert(v);
            largestStep[filtered] = std::max(largestStep[filtered], std::abs(v - green(at(image, x + 1, H / 2 + 3))));
        }
        distinct[filtered] = int(levels.size());
    }
    QCOMPARE(distinct[0], 2);              // nearest: only the two texel colours
    QVERIFY(largestStep[0] >= 200);        // ... with hard steps between them
    QVERIFY(distinct[1] > 10);             // bilinear: ramps between texels
    QVERIFY2(largestStep[1] < 60, qPrintable(QString::number(largestStep[1])));
}

void TestRenderer::lightmapsBakeLightAndShadow_data()
{
    QTest::addColumn<bool>("lightmaps");
    QTest::newRow("lightmaps on") << true;
    QTest::newRow("lightmaps off") << false;
}

void TestRenderer::lightmapsBakeLightAndShadow()
{
    // A pillar on a floor, the sun low in the east: its shadow falls west along the floor.
    QFETCH(bool, lightmaps);
    const auto grey = std::make_shared<const Texture>(makeSolid(8, makePixel(160, 160, 160)));
    const Scene scene = boxScene({box({{-200, -10, -200}, {200, 0, 200}}, grey, 32),
                                  box({{-10, 0, -10}, {10, 40, 10}}, grey, 32)},
                                 {{true, normalize(Vec3{1, 1, 0}), {1.2f, 1.2f, 1.2f}, 0}}, {0.3f, 0.3f, 0.3f});
    Camera camera;
    camera.eye = {-30, 60, 70};
    camera.yawDegrees = 90;
    camera.pitchDegrees = -40;
    RenderOptions options = plain();
    options.lightmaps = lightmaps;
    Renderer renderer;
    Image image = blank();
    renderer.beginFrame(image, camera, options, Background);
    renderer.drawSurfaces(scene.surfaces());

    const QPointF shadowed = project(camera, {-30, 0, 0}), sunlit = project(camera, {-30, 0, 30});
    const QPointF beyond = project(camera, {-60, 0, 0}); // past the shadow's tip
    const Pixel inShadow = at(image, int(shadowed.x()), int(shadowed.y()));
    const Pixel inSun = at(image, int(sunlit.x()), int(sunlit.y()));
    const Pixel pastShadow = at(image, int(beyond.x()), int(beyond.y()));
    if (lightmaps) {
        QVERIFY2(luma(inShadow) < 0.6 * luma(inSun), qPrintable(QStringLiteral("%1 %2").arg(inShadow, 0, 16).arg(inSun, 0, 16)));
        QVERIFY(std::abs(luma(pastShadow) - luma(inSun)) < 8);
        QVERIFY(luma(inSun) > 175); // sun plus sky is brighter than the texture alone
    } else {
        QCOMPARE(inShadow, makePixel(160, 160, 160) & 0xFFFFFFu);
        QCOMPARE(inSun, makePixel(160, 160, 160) & 0xFFFFFFu);
    }
}

void TestRenderer::lowResMipsSmoothDistantTexture()
{
    // A finest-grain checker (one texel per square) on a wall at a distance where a texel
    // covers about one pixel: the full-detail level shows the checker, coarser levels average
    // it to an even grey.
    const auto checker = std::make_shared<const Texture>(makeChecker(64, 64, makePixel(0, 0, 0), makePixel(255, 255, 255)));
    const Scene scene = boxScene({box({{-400, -400, -70}, {400, 400, -60}}, checker, 40)});
    std::vector<double> values[2];
    for (int low = 0; low < 2; ++low) {
        RenderOptions options = plain();
        options.bilinearFilter = true;
        options.lowResMips = low == 1;
        Renderer renderer;
        Image image = blank();
        renderer.beginFrame(image, lookingAlongMinusZ(), options, Background);
        renderer.drawSurfaces(scene.surfaces());
        for (int y = 30; y < 90; ++y)
            for (int x = 40; x < 120; ++x)
                values[low].push_back(luma(at(image, x, y)));
    }
    const double sharp = variance(values[0]), smooth = variance(values[1]);
    QVERIFY2(sharp > 1000, qPrintable(QString::number(sharp)));
    QVERIFY2(smooth < 0.05 * sharp, qPrintable(QStringLiteral("%1 vs %2").arg(smooth).arg(sharp)));
}

void TestRenderer::meshesAreLitOnlyWithLightmaps()
{
    // A box lit from straight above: its top is brighter than its front with lightmaps on; with
    // them off both show the plain vertex colour.
    TriangleMesh mesh;
    appendBox(mesh, {{-10, -30, -50}, {10, -10, -40}}, makePixel(100, 150, 200));
    MeshLighting lighting;
    lighting.towardLight = {0, 1, 0};
    lighting.lightColour = {0.8f, 0.8f, 0.8f};
    lighting.ambient = {0.3f, 0.3f, 0.3f};
    Camera camera = lookingAlongMinusZ();
    for (bool lightmaps : {true, false}) {
        RenderOptions options = plain();
        options.lightmaps = lightmaps;
        Renderer renderer;
        Image image = blank();
        renderer.beginFrame(image, camera, options, Background);
        renderer.drawMesh(mesh, Mat4::identity(), lighting);
        const QPointF front = project(camera, {0, -20, -40}), top = project(camera, {0, -10, -45});
        const Pixel frontPixel = at(image, int(front.x()), int(front.y()));
        const Pixel topPixel = at(image, int(top.x()), int(top.y()));
        if (lightmaps) {
            QVERIFY(std::abs(blue(frontPixel) - 60) <= 1); // ambient only
            QVERIFY(std::abs(blue(topPixel) - 220) <= 1);  // ambient and light
        } else {
            QCOMPARE(frontPixel, makePixel(100, 150, 200) & 0xFFFFFFu);
            QCOMPARE(topPixel, makePixel(100, 150, 200) & 0xFFFFFFu);
        }
    }
}

void TestRenderer::weaponCoversLowerRightOnlyWhenShown()
{
    const Scene scene = boxScene({});
    ViewDrawer drawer;
    EngineSwitches switches;
    switches.skycam = false;
    const ViewPose pose{{0, 0, 0}, 90, 0, 28, false, 0};
    Image without = blank(321, 217), with = blank(321, 217);
    switches.showWeapon = false;
    drawer.draw(without, Device::Software, scene, pose, switches, {});
    switches.showWeapon = true;
    drawer.draw(with, Device::Software, scene, pose, switches, {});
    int changed = 0, changedOutside = 0;
    for (int y = 0; y < 217; ++y)
        for (int x = 0; x < 321; ++x)
            if (with.at(x, y) != without.at(x, y)) {
                ++changed;
                changedOutside += x < 321 / 2 || y < 217 / 2;
            }
    QVERIFY2(changed > 321 * 217 / 50, qPrintable(QString::number(changed)));
    QCOMPARE(changedOutside, 0);
    QCOMPARE(countPixels(without, makePixel(0, 0, 0)), 321 * 217);
}

void TestRenderer::bobbingMovesTheViewOnlyWhileWalking_data()
{
    QTest::addColumn<bool>("walking");
    QTest::addColumn<bool>("weapon");
    QTest::newRow("walking") << true << false;
    QTest::newRow("walking, weapon shown") << true << true;
    QTest::newRow("standing") << false << false;
    QTest::newRow("standing, weapon shown") << false << true;
}

void TestRenderer::bobbingMovesTheViewOnlyWhileWalking()
{
    QFETCH(bool, walking);
    QFETCH(bool, weapon);
    const Scene scene;
    ViewDrawer drawer;
    EngineSwitches switches;
    switches.showWeapon = weapon;
    ViewPose pose{scene.spawnFeet(), scene.spawnYaw(), 0, 28, walking, 1.0f};
    Image steady = blank(321, 217), swaying = blank(321, 217);
    switches.bobbing = false;
    drawer.draw(steady, Device::Software, scene, pose, switches, {});
    switches.bobbing = true;
    drawer.draw(swaying, Device::Software, scene, pose, switches, {});
    int changed = 0;
    for (std::size_t i = 0; i < steady.pixels.size(); ++i)
        changed += steady.pixels[i] != swaying.pixels[i];
    if (walking)
        QVERIFY2(changed > int(steady.pixels.size()) / 10, qPrintable(QString::number(changed)));
    else
        QCOMPARE(changed, 0);
}

void TestRenderer::skyShowsOnlyWithSkycam_data()
{
    QTest::addColumn<bool>("skycam");
    QTest::addColumn<bool>("fog");
    QTest::newRow("sky") << true << false;
    QTest::newRow("sky in fog") << true << true;
    QTest::newRow("no sky") << false << false;
    QTest::newRow("no sky, fog") << false << true;
}

void TestRenderer::skyShowsOnlyWithSkycam()
{
    QFETCH(bool, skycam);
    QFETCH(bool, fog);
    const Scene scene;
    ViewDrawer drawer;
    EngineSwitches switches;
    switches.skycam = skycam;
    switches.fog = fog;
    switches.fogColor = makePixel(40, 0, 60);
    const ViewPose pose{{0, 0, -100}, 90, 60, 28, false, 0}; // looking up over the south wall
    Image image = blank(321, 217);
    drawer.draw(image, Device::Software, scene, pose, switches, {});
    const Pixel background = fog ? makePixel(40, 0, 60) & 0xFFFFFFu : 0u;
    double redSum = 0, blueSum = 0;
    int plain = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 321; ++x) {
            const Pixel p = at(image, x, y);
            redSum += red(p);
            blueSum += blue(p);
            plain += p == background;
        }
    if (skycam) {
        QCOMPARE(plain, 0);
        QVERIFY2(blueSum > 1.15 * redSum, qPrintable(QStringLiteral("%1 %2").arg(blueSum).arg(redSum)));
    } else {
        QCOMPARE(plain, 20 * 321);
    }
}

void TestRenderer::doubledDeviceDrawsHalfResolutionBlocks()
{
    const Scene scene;
    ViewDrawer drawer;
    const ViewPose pose{scene.spawnFeet(), scene.spawnYaw(), 0, 28, false, 0};
    Image full = blank(321, 217), doubled = blank(321, 217);
    drawer.draw(full, Device::Software, scene, pose, EngineSwitches{}, {});
    drawer.draw(doubled, Device::SoftwareDoubled, scene, pose, EngineSwitches{}, {});
    QCOMPARE(doubled.pixels.size(), std::size_t(321 * 217));
    for (int y = 0; y < 217; ++y)
        for (int x = 0; x < 321; ++x)
            if (doubled.at(x, y) != doubled.at(x & ~1, y & ~1))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs from its block").arg(x).arg(y)));
    // The same view, only coarser.
    double difference = 0;
    for (int y = 0; y < 217; ++y)
        for (int x = 0; x < 321; ++x)
            difference += std::abs(luma(full.at(x, y)) - luma(doubled.at(x, y)));
    QVERIFY2(difference / (321 * 217) < 12, qPrintable(QString::number(difference / (321 * 217))));
}

void TestRenderer::courtyardIsWalledAndSolid()
{
    const Scene scene;
    const std::span<const Aabb> solids = scene.solids();
    // Whichever way one looks from the middle, a solid wall taller than any eye closes the view.
    for (int degrees = 0; degrees < 360; degrees += 15) {
        const Vec3 d = forwardFromYaw(float(degrees));
        const Vec3 from{0, 100, 0};
        QVERIFY2(!scene.clearLine(from, from + d * 600), qPrintable(QString::number(degrees)));
    }
    // The floor slab is solid under the spawn point, and nothing else stands there.
    const Vec3 spawn = scene.spawnFeet();
    bool floorUnder = false;
    for (const Aabb& box : solids) {
        floorUnder |= box.contains({spawn.x, -1, spawn.z}) && box.max.y == 0;
        QVERIFY(!(box.contains(spawn + Vec3{0, 1, 0}) || box.contains(spawn + Vec3{0, 27, 0})));
    }
    QVERIFY(floorUnder);
    QVERIFY(scene.surfaces().size() > 50);
    QVERIFY(scene.lightmapTexels() > 10000);
}

void TestRenderer::courtyardStepsClimbToTheTerrace()
{
    // Walking north from the open floor, the ground rises in steps no taller than 8 units to a
    // terrace between 24 and 32 units high.
    const Scene scene;
    auto groundAt = [&](float x, float z) {
        float top = 0;
        for (const Aabb& box : scene.solids())
            if (x >= box.min.x && x <= box.max.x && z >= box.min.z && z <= box.max.z && box.max.y <= 40)
                top = std::max(top, box.max.y);
        return top;
    };
    float previous = groundAt(0, 60);
    QCOMPARE(previous, 0.0f);
    for (float z = 60; z < 180; z += 1) {
        const float ground = groundAt(0, z);
        QVERIFY2(ground - previous <= 8, qPrintable(QString::number(z)));
        previous = ground;
    }
    QVERIFY(previous >= 24 && previous <= 32);
}

void TestRenderer::spawnSeesTheAvatarAhead()
{
    const Scene scene;
    const Vec3 avatarFeet{10, 0, -60};
    const Vec3 eye = scene.spawnFeet() + Vec3{0, 28, 0};
    QVERIFY(scene.clearLine(eye, avatarFeet + Vec3{0, 20, 0}));
    const Vec3 toAvatar = normalize(avatarFeet - scene.spawnFeet());
    QVERIFY(dot(forwardFromYaw(scene.spawnYaw()), toAvatar) > 0.95f);
    // The avatar, placed at angle 45, faces the way a viewer with yaw 135 looks: back at us.
    QVERIFY(dot(forwardFromYaw(45 + 90), -toAvatar) > 0.95f);

    // Drawn: an avatar-sized box where the program places the partner fills the middle.
    TriangleMesh figure;
    const Pixel colour = makePixel(250, 0, 250);
    appendBox(figure, {{-6, 0, -4}, {6, 36, 4}}, colour);
    const MeshInstance avatar{&figure, Mat4::translation(avatarFeet) * Mat4::rotationY(radians(45 + 180))};
    ViewDrawer drawer;
    EngineSwitches switches;
    switches.fog = false;
    switches.lightmaps = false;
    Image image = blank(321, 217);
    drawer.draw(image, Device::Software, scene, ViewPose{scene.spawnFeet(), scene.spawnYaw(), 0, 28, false, 0},
                switches, std::span<const MeshInstance>(&avatar, 1));
    QCOMPARE(at(image, 160, 108), colour & 0xFFFFFFu);
    QCOMPARE(at(image, 160, 130), colour & 0xFFFFFFu);
    QVERIFY(at(image, 100, 108) != (colour & 0xFFFFFFu));
}

QTEST_APPLESS_MAIN(TestRenderer)
#include "tst_renderer.moc"
