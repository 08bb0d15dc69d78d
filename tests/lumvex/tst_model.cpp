// The glTF binary loader: the avatar the build makes, small hand-made files and broken ones.
#include "glbfixture.h"
#include <lumvex/world/model.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>

#include <cmath>
#include <cstring>
#include <random>
#include <regex>
#include <set>

using namespace lumvex;
using glbfixture::Builder;
using glbfixture::json;

namespace {

using Bytes = std::vector<std::uint8_t>;

QByteArray toQt(const Bytes& b)
{
    // The constructor with a length copies the bytes, so callers may pass a temporary such as the
    // result of `build()`.
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

Bytes fromQt(const QByteArray& b)
{
    return Bytes(b.begin(), b.end());
}

Bytes avatarBytes()
{
    QFile f(QStringLiteral(AVATAR_MODEL_PATH));
    // An unreadable file gives empty bytes rather than an error, so tests that work on the raw
    // bytes check for that first, or their loops would run over nothing.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return fromQt(f.readAll());
}

std::optional<Model> load(const Bytes& bytes, std::string& error)
{
    return Model::fromMemory(bytes, error);
}

// The world position of vertex `v` of the first drawn mesh, in the rest pose.
Vec3 restPosition(const Model& m, std::size_t v)
{
    std::vector<Mat4> world;
    // Animation -1 stands for none, which leaves the nodes in their rest pose.
    m.nodeTransforms(-1, 0, world);
    // The walk goes over the scene's nodes and stops at the first with a mesh. That node may be a
    // child, as in the row with a scaled parent, so its world transform is used and not its own.
    for (int n : m.sceneNodes())
        if (!m.nodes()[std::size_t(n)].meshes.empty())
            return world[std::size_t(n)].transformPoint(m.meshes()[std::size_t(m.nodes()[std::size_t(n)].meshes[0])].vertices[v].position);
    // A comparison with NaN is false, so `near` fails for a model that draws nothing instead of
    // matching some row by chance.
    return {NAN, NAN, NAN};
}

bool near(Vec3 a, Vec3 b, float tolerance = 1e-4f)
{
    return length(a - b) <= tolerance;
}

QByteArray describe(Vec3 v)
{
    return QByteArray::number(v.x) + ", " + QByteArray::number(v.y) + ", " + QByteArray::number(v.z);
}

json& primitive(Builder& b)
{
    // The reference points into the builder's document, so assigning through it edits the file to
    // be built. Replacing the meshes would leave it dangling; call this anew for each edit.
    return b.doc["meshes"][0]["primitives"][0];
}

// `b` is taken by value, so the good file stays whole for the next row. In a glTF binary, offset 4
// holds the version, 8 the total length, 12 the first chunk's length and 16 its type. The caller
// must keep offset + 4 within the bytes.
Bytes withHeaderWord(Bytes b, std::size_t offset, std::uint32_t value)
{
    std::memcpy(b.data() + offset, &value, 4);
    return b;
}

} // namespace

class TestModel : public QObject {
    Q_OBJECT

private slots:
    void theAvatarLoads();
    void theAvatarWalks();
    void handMadeModels_data();
    void handMadeModels();
    void anEmbeddedPngBecomesTheTexture();
    void animationsInterpolate_data();
    void animationsInterpolate();
    void brokenFilesNameTheCause_data();
    void brokenFilesNameTheCause();
    void everyTruncationFails();
    void absurdNumbersInTheJsonNeverCrash();
    void flippedBytesNeverCrash();
    void aMissingFileSaysSo();
};

void TestModel::theAvatarLoads()
{
    const Bytes bytes = avatarBytes();
    QVERIFY2(!bytes.empty(), AVATAR_MODEL_PATH);
    std::string error;
    const std::optional<Model> m = load(bytes, error);
    QVERIFY2(m, error.c_str());
    QVERIFY(m->warnings().empty());
    QVERIFY2(m->triangleCount() >= 300, QByteArray::number(qulonglong(m->triangleCount())));

    const Aabb box = m->restBounds();
    // The lowest point must lie at height 0, within a hundredth, so that an avatar placed at a
    // floor's height stands on it.
    QVERIFY2(std::abs(box.min.y) < 0.01f, describe(box.min));
    QVERIFY2(box.max.y > 30 && box.max.y < 34, describe(box.max));

    // The front is +Z: the toes reach further forward than the heels reach back.
    float toes = -1e9f, heels = 1e9f;
    // The set keeps each distinct vertex colour once, so its size at the end is the number of
    // colours used.
    std::set<Pixel> colours;
    std::vector<Mat4> world;
    m->nodeTransforms(-1, 0, world);
    for (int n : m->sceneNodes())
        for (int mesh : m->nodes()[std::size_t(n)].meshes)
            for (const Vertex& v : m->meshes()[std::size_t(mesh)].vertices) {
                const Vec3 p = world[std::size_t(n)].transformPoint(v.position);
                // Only vertices close to the ground count as feet; without this limit a hand or
                // the face could pass for a toe.
                if (p.y < 2.5f) {
                    toes = std::max(toes, p.z);
                    heels = std::min(heels, p.z);
                }
                colours.insert(v.color);
            }
    // `heels` is the smallest z and expected to be negative, hence the sign: heels at -2 need toes
    // beyond 3.
    QVERIFY2(toes > 1.5f * -heels, (QByteArray::number(toes) + " " + QByteArray::number(heels)));
    QVERIFY2(colours.size() >= 5, "clothes, skin and hair have colours of their own");
}

void TestModel::theAvatarWalks()
{
    std::string error;
    const std::optional<Model> m = load(avatarBytes(), error);
    QVERIFY2(m, error.c_str());
    const int walk = m->walkAnimation();
    // A negative index means the model has no walk, and it would be a bad subscript on the next
    // line.
    QVERIFY(walk >= 0);
    QVERIFY(std::abs(m->animations()[std::size_t(walk)].duration - 1.0f) < 0.05f);

    // Every node that carries a limb swings: its transform differs half a stride later.
    std::vector<Mat4> a, b;
    m->nodeTransforms(walk, 0.0f, a);
    m->nodeTransforms(walk, 0.5f, b);
    int moving = 0;
    for (std::size_t n = 0; n < a.size(); ++n) {
        // A limb turning about its joint leaves the joint's own origin in place, so the test
        // follows a point 12 units below it. At that distance a turn of about ten degrees moves
        // the point by the 2 units asked for.
        const Vec3 hand = a[n].transformPoint({0, -12, 0});
        if (length(hand - b[n].transformPoint({0, -12, 0})) > 2)
            ++moving;
    }
    QVERIFY2(moving >= 4, QByteArray::number(moving)); // two arms, two legs
    // The loop closes: time 1 is time 0 again.
    std::vector<Mat4> c;
    // The limit of 0.01 leaves room for rounding only; a larger gap would show as a jerk each time
    // the walk starts over.
    m->nodeTransforms(walk, 1.0f, c);
    for (std::size_t n = 0; n < a.size(); ++n)
        QVERIFY(near(a[n].transformPoint({0, -12, 0}), c[n].transformPoint({0, -12, 0}), 0.01f));
}

void TestModel::handMadeModels_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("vertices");
    QTest::addColumn<int>("indices");
    // Vertex 2 lies at (0, 10, 0) in the plain triangle, so whatever else these columns hold comes
    // from the node transforms.
    QTest::addColumn<float>("x"); // rest position of vertex 2
    QTest::addColumn<float>("y");
    QTest::addColumn<float>("z");
    QTest::addColumn<quint32>("colour"); // of vertex 0

    const quint32 red = 0xFFFF0000;
    QTest::newRow("indexed, node moved") << toQt(glbfixture::triangle(0, {5, 0, 0}).build()) << 3 << 3 << 5.f << 10.f << 0.f << red;
    {
        Builder b = glbfixture::triangle();
        // With no index list the loader has to count the vertices off itself, which is why three
        // indices are still expected.
        primitive(b).erase("indices");
        QTest::newRow("not indexed") << toQt(b.build()) << 3 << 3 << 0.f << 10.f << 0.f << red;
    }
    {
        Builder b = glbfixture::triangle();
        // 5121 is glTF's code for unsigned bytes. Six indices over the same three vertices show
        // that vertices are shared and not copied for each triangle.
        primitive(b)["indices"] = b.addAccessor(std::vector<std::uint8_t>{2, 1, 0, 0, 1, 2}, 5121, "SCALAR", 1);
        QTest::newRow("byte indices, two triangles") << toQt(b.build()) << 3 << 6 << 0.f << 10.f << 0.f << red;
    }
    {
        Builder b = glbfixture::triangle();
        // glTF allows a node either a matrix or separate translation, rotation and scale, so the
        // translation goes before the matrix is set.
        b.doc["nodes"][0].erase("translation");
        // glTF stores matrices column by column, so the translation is in the last four numbers: 7
        // along z. Read row by row, the 7 would miss the translation altogether.
        b.doc["nodes"][0]["matrix"] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 7, 1};
        QTest::newRow("matrix node") << toQt(b.build()) << 3 << 3 << 0.f << 10.f << 7.f << red;
    }
    {
        Builder b = glbfixture::triangle();
        // The child's move is scaled by its parent: (0 + 1, 10, 0) times 2 is (2, 20, 0). Composed
        // in the wrong order it would come out as (1, 20, 0).
        b.doc["nodes"] = json::array({{{"scale", {2, 2, 2}}, {"children", {1}}}, {{"mesh", 0}, {"translation", {1, 0, 0}}}});
        QTest::newRow("child of a scaled parent") << toQt(b.build()) << 3 << 3 << 2.f << 20.f << 0.f << red;
    }
    {
        Builder b = glbfixture::triangle();
        // Both the list of scenes and the default scene's number go, so the loader has to find the
        // nodes without a parent itself.
        b.doc.erase("scenes");
        b.doc.erase("scene");
        QTest::newRow("no scene: every root") << toQt(b.build()) << 3 << 3 << 0.f << 10.f << 0.f << red;
    }
    {
        Builder b = glbfixture::triangle();
        // A white base colour leaves the vertex colours as they are, so the expected value tests
        // their conversion alone.
        b.doc["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"] = {1, 1, 1, 1};
        // 5123 is unsigned shorts, scaled here so that 65535 means 1. 32896 is 128 times 257, so
        // it lands exactly on 128, the 0x80 in the expected green.
        primitive(b)["attributes"]["COLOR_0"] = b.addAccessor(
            std::vector<std::uint16_t>{65535, 32896, 0, 65535, 0, 0, 0, 65535, 0, 0, 0, 65535}, 5123, "VEC4", 4, true);
        QTest::newRow("normalized short colours") << toQt(b.build()) << 3 << 3 << 0.f << 10.f << 0.f << quint32(0xFFFF8000);
    }
    {
        Builder b = glbfixture::triangle();
        // Half grey times the red base colour leaves 0.5 in red alone, and 127.5 rounds up to
        // 0x80. Three components carry no alpha, so the vertex must come out opaque.
        primitive(b)["attributes"]["COLOR_0"] = b.floats({0.5f, 0.5f, 0.5f, 1, 1, 1, 1, 1, 1}, "VEC3", 3);
        QTest::newRow("float colours times the base colour") << toQt(b.build()) << 3 << 3 << 0.f << 10.f << 0.f << quint32(0xFF800000);
    }
    {
        // Positions and normals interleaved in one view, 24 bytes a vertex.
        Builder b = glbfixture::triangle();
        const std::vector<float> interleaved{0, 0, 0, 0, 0, 1, 10, 0, 0, 0, 0, 1, 0, 10, 0, 0, 0, 1};
        const std::size_t view = b.addView(interleaved.data(), interleaved.size() * 4);
        b.doc["bufferViews"][view]["byteStride"] = 24;
        b.doc["accessors"].push_back({{"bufferView", view}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}});
        // The second accessor reads the same view from byte 12, past the three floats of the
        // position. A reader that ignored the stride would take normals for positions from the
        // second vertex on.
        b.doc["accessors"].push_back({{"bufferView", view}, {"byteOffset", 12}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}});
        const std::size_t n = b.doc["accessors"].size();
        // Assigning the whole object drops the attributes the builder made; the two accessors just
        // appended are the last two, n - 2 and n - 1.
        primitive(b)["attributes"] = {{"POSITION", n - 2}, {"NORMAL", n - 1}};
        QTest::newRow("interleaved with a stride") << toQt(b.build()) << 3 << 3 << 0.f << 10.f << 0.f << red;
    }
    {
        Builder b = glbfixture::triangle();
        primitive(b)["mode"] = 5; // a strip of four vertices: two triangles
        b.doc["accessors"][0]["count"] = 3;
        // The strip gives the triangles 0, 1, 2 and 1, 2, 1. The second has no area, yet six
        // indices are expected, so the loader must not drop it.
        primitive(b)["indices"] = b.addAccessor(std::vector<std::uint32_t>{0, 1, 2, 1}, 5125, "SCALAR", 1);
        QTest::newRow("triangle strip, int indices") << toQt(b.build()) << 3 << 6 << 0.f << 10.f << 0.f << red;
    }
}

void TestModel::handMadeModels()
{
    QFETCH(QByteArray, file);
    QFETCH(int, vertices);
    QFETCH(int, indices);
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(float, z);
    QFETCH(quint32, colour);

    std::string error;
    const std::optional<Model> m = load(fromQt(file), error);
    QVERIFY2(m, error.c_str());
    QCOMPARE(m->meshes().size(), std::size_t(1));
    const TriangleMesh& mesh = m->meshes()[0];
    QCOMPARE(int(mesh.vertices.size()), vertices);
    QCOMPARE(int(mesh.indices.size()), indices);
    // The row's vertex is compared after the node transforms; the mesh itself holds positions
    // before them.
    QVERIFY2(near(restPosition(*m, 2), {x, y, z}), describe(restPosition(*m, 2)));
    QCOMPARE(quint32(mesh.vertices[0].color), colour);
    // Without normals in the file the loader works them out from the winding.
    QVERIFY(length(mesh.vertices[0].normal) > 0.99f);
}

void TestModel::anEmbeddedPngBecomesTheTexture()
{
    // Four different texels, so that swapped rows, columns or colour channels would each show up.
    QImage image(2, 2, QImage::Format_ARGB32);
    image.setPixel(0, 0, 0xFFFF0000);
    image.setPixel(1, 0, 0xFF00FF00);
    image.setPixel(0, 1, 0xFF0000FF);
    image.setPixel(1, 1, 0x80FFFFFF);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(image.save(&buffer, "PNG"));

    Builder b = glbfixture::triangle();
    // The encoded PNG goes into the binary chunk like any other data, and the image entry refers
    // to it by its view.
    const std::size_t view = b.addView(png.constData(), std::size_t(png.size()));
    b.doc["images"] = json::array({{{"bufferView", view}, {"mimeType", "image/png"}}});
    b.doc["textures"] = json::array({{{"source", 0}}});
    // Assigning the whole object also removes the red base colour factor, which is why vertex 0 is
    // expected to be white below.
    b.doc["materials"][0]["pbrMetallicRoughness"] = {{"baseColorTexture", {{"index", 0}}}};
    primitive(b)["attributes"]["TEXCOORD_0"] = b.floats({0, 0, 1, 0, 0, 1}, "VEC2", 2);

    std::string error;
    const std::optional<Model> m = load(b.build(), error);
    QVERIFY2(m, error.c_str());
    const TriangleMesh& mesh = m->meshes()[0];
    QVERIFY(mesh.texture);
    const Image& level = mesh.texture->levels.at(0);
    QCOMPARE(level.width, 2);
    QCOMPARE(level.height, 2);
    QCOMPARE(level.at(0, 0), Pixel(0xFFFF0000));
    QCOMPARE(level.at(1, 0), Pixel(0xFF00FF00));
    QCOMPARE(level.at(0, 1), Pixel(0xFF0000FF));
    // Only the alpha of the half-clear texel is compared, which leaves open how its colour is
    // stored.
    QCOMPARE(level.at(1, 1) >> 24, Pixel(0x80));
    QCOMPARE(mesh.vertices[1].uv.x, 1.0f);
    QCOMPARE(mesh.vertices[0].color, Pixel(0xFFFFFFFF)); // no factor: the texture alone

    // A texture that is no image: the model loads without it and says why.
    Builder broken = b;
    const char junk[] = "definitely not a PNG";
    // The junk gets a view of its own and the image is pointed at it. The view is valid, so the
    // failure can come only from decoding; `sizeof` takes in the closing zero byte, which does no
    // harm.
    broken.doc["images"][0]["bufferView"] = broken.addView(junk, sizeof junk);
    const std::optional<Model> plain = load(broken.build(), error);
    QVERIFY2(plain, error.c_str());
    QVERIFY(!plain->meshes()[0].texture);
    // One bad image gives exactly one warning, and the load still succeeds; a missing texture is
    // not a reason to refuse a model.
    QCOMPARE(plain->warnings().size(), std::size_t(1));
    QVERIFY(plain->warnings()[0].find("image 0") != std::string::npos);
}

void TestModel::animationsInterpolate_data()
{
    QTest::addColumn<QString>("interpolation");
    QTest::addColumn<QString>("path");
    QTest::addColumn<float>("time");
    // The probe point lies off the y axis, so a turn about +Y moves it in x just as a translation
    // does, and one number serves both kinds of row.
    QTest::addColumn<float>("expectedX"); // of the point (0, 0, 1) after the node's transform

    QTest::newRow("linear translation, halfway") << "LINEAR" << "translation" << 0.5f << 5.f;
    // The keys are 0 at time 0 and 10 at time 1; a step keeps the earlier value until the next
    // key, so 0.9 still gives 0.
    QTest::newRow("step translation holds the key") << "STEP" << "translation" << 0.9f << 0.f;
    QTest::newRow("cubic spline, its values taken linearly") << "CUBICSPLINE" << "translation" << 0.5f << 5.f;
    QTest::newRow("before the first key") << "LINEAR" << "translation" << 0.f << 0.f;
    // Halfway through a quarter turn is 45 degrees, which carries (0, 0, 1) to x = sin 45, about
    // 0.707.
    QTest::newRow("rotation slerps the short way") << "LINEAR" << "rotation" << 0.5f << std::sin(radians(45));
    // The animation lasts one second, so 1.25 is read as 0.25 and gives a quarter of 10.
    QTest::newRow("the loop wraps") << "LINEAR" << "translation" << 1.25f << 2.5f;
}

void TestModel::animationsInterpolate()
{
    QFETCH(QString, interpolation);
    QFETCH(QString, path);
    QFETCH(float, time);
    QFETCH(float, expectedX);

    Builder b = glbfixture::triangle();
    const bool cubic = interpolation == "CUBICSPLINE";
    std::vector<float> values;
    // Quaternions are stored x, y, z, w and hold the half angle, so a turn of 90 degrees is
    // written with the sine and cosine of 45.
    if (path == "rotation") // identity to a quarter turn about +Y
        values = {0, 0, 0, 1, 0, std::sin(radians(45)), 0, std::cos(radians(45))};
    else if (cubic) // in-tangent, value, out-tangent per key
        values = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0};
    else
        values = {0, 0, 0, 10, 0, 0};
    // Two keys, at 0 and 1 second. The output must match them: one value per key, or three per key
    // for a cubic spline.
    const std::size_t input = b.floats({0, 1}, "SCALAR", 1);
    const std::size_t output = path == "rotation" ? b.floats(values, "VEC4", 4) : b.floats(values, "VEC3", 3);
    // `json::array` is spelled out because a bare brace list of name and value pairs would be read
    // as an object, while glTF wants lists here even for one entry.
    b.doc["animations"] = json::array({{{"name", "Wave"},
                                        {"samplers", json::array({{{"input", input}, {"output", output}, {"interpolation", interpolation.toStdString()}}})},
                                        {"channels", json::array({{{"sampler", 0}, {"target", {{"node", 0}, {"path", path.toStdString()}}}}})}}});
    std::string error;
    const std::optional<Model> m = load(b.build(), error);
    QVERIFY2(m, error.c_str());
    // The name says nothing of walking, yet the only animation is taken as the walk.
    QCOMPARE(m->walkAnimation(), 0);
    std::vector<Mat4> world;
    m->nodeTransforms(0, time, world);
    const Vec3 p = world[0].transformPoint({0, 0, 1});
    QVERIFY2(std::abs(p.x - expectedX) < 1e-3f, describe(p));
}

void TestModel::brokenFilesNameTheCause_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("cause"); // a regular expression the error text must match

    const Bytes good = glbfixture::triangle().build();
    // Each edit starts from a fresh good triangle, so a row breaks one thing and the error can be
    // pinned to it.
    auto edited = [](auto edit) {
        Builder b = glbfixture::triangle();
        edit(b);
        return toQt(b.build());
    };

    QTest::newRow("empty") << QByteArray() << "truncated";
    QTest::newRow("three bytes") << QByteArray("glT") << "truncated";
    QTest::newRow("wrong magic") << QByteArray("PK\x03\x04 this is a zip file") << "not a glTF binary";
    QTest::newRow("glTF as text") << QByteArray("{\"asset\":{\"version\":\"2.0\"}}") << "not a glTF binary";
    QTest::newRow("version 1") << toQt(withHeaderWord(good, 4, 1)) << "version 1";
    QTest::newRow("cut short") << toQt(good).left(60) << "truncated";
    // The header claims 64 bytes more than there are, while everything present is intact.
    QTest::newRow("length beyond the file") << toQt(withHeaderWord(good, 8, std::uint32_t(good.size() + 64))) << "truncated";
    // A chunk length near the top of a signed 32-bit number: a reader that adds it to an offset in
    // `int` would overflow and might take the chunk as fitting.
    QTest::newRow("chunk beyond the file") << toQt(withHeaderWord(good, 12, 0x7FFFFFF0)) << "truncated";
    QTest::newRow("first chunk is not JSON") << toQt(withHeaderWord(good, 16, 0x004E4942)) << "first chunk is not JSON";
    QTest::newRow("JSON cut off") << toQt(glbfixture::glb("{\"asset\":{\"version\":", {})) << "not valid JSON";
    // A parser that calls itself for each bracket could run out of stack here, so the depth has to
    // be refused before that.
    QTest::newRow("deep nesting") << toQt(glbfixture::glb(std::string(200000, '[') + std::string(200000, ']'), {})) << "nests too deeply";
    QTest::newRow("no asset") << toQt(glbfixture::glb("{}", {})) << "asset";
    QTest::newRow("glTF 1") << toQt(glbfixture::glb("{\"asset\":{\"version\":\"1.0\"}}", {})) << "version 1.0";
    // This must be refused for the number itself, before memory is set aside for it; the row below
    // has a believable count that the data does not cover.
    QTest::newRow("absurd vertex count") << edited([](Builder& b) { b.doc["accessors"][0]["count"] = 4000000000u; }) << "absurd count";
    // Four positions of 12 bytes need 48, and the view holds the 36 of three.
    QTest::newRow("count beyond the view") << edited([](Builder& b) { b.doc["accessors"][0]["count"] = 4; }) << "outside buffer view";
    QTest::newRow("attribute counts differ") << edited([](Builder& b) {
        primitive(b)["attributes"]["NORMAL"] = b.floats({0, 0, 1, 0, 0, 1}, "VEC3", 3);
    }) << "NORMAL holds 2 elements for 3 vertices";
    QTest::newRow("view beyond the buffer") << edited([](Builder& b) { b.doc["bufferViews"][0]["byteLength"] = 1000000; }) << "outside its buffer";
    QTest::newRow("offset that wraps around") << edited([](Builder& b) {
        // This is 16 below 2 to the 64th. Added to a length of 36 it wraps round to 20, which
        // looks well inside the buffer, so a check by plain addition would let it through.
        b.doc["bufferViews"][0]["byteOffset"] = 18446744073709551600ull;
    }) << "outside its buffer";
    QTest::newRow("buffer bigger than the chunk") << toQt([&] {
        Builder b = glbfixture::triangle();
        json d = b.doc;
        d["buffers"] = json::array({{{"byteLength", 99999}}});
        return glbfixture::glb(d.dump(), b.bin);
    }()) << "binary chunk holds";
    QTest::newRow("index out of range") << edited([](Builder& b) {
        // The triangle has three vertices, so 2 is the highest index allowed; 7 would read past
        // them when drawing.
        primitive(b)["indices"] = b.addAccessor(std::vector<std::uint16_t>{0, 1, 7}, 5123, "SCALAR", 1);
    }) << "index 7 out of range";
    QTest::newRow("accessor that does not exist") << edited([](Builder& b) { primitive(b)["indices"] = 42; }) << "indices 42 out of range";
    QTest::newRow("negative index") << edited([](Builder& b) { primitive(b)["indices"] = -1; }) << "not a whole number";
    QTest::newRow("float indices") << edited([](Builder& b) {
        primitive(b)["indices"] = b.floats({0, 1, 2}, "SCALAR", 1);
    }) << "unsigned whole-number";
    QTest::newRow("not a number in a position") << edited([](Builder& b) {
        // The temporary vector lives until the end of this statement, so its data is still there
        // while the view is added. Nine floats make the 36 bytes.
        b.doc["accessors"][0]["bufferView"] = b.addView(std::vector<float>{0, NAN, 0, 1, 0, 0, 0, 1, 0}.data(), 36);
    }) << "absurd position";
    QTest::newRow("two parents") << edited([](Builder& b) {
        // Nodes 0 and 1 both claim node 2, which would then have two world transforms; both are
        // made roots so that both are reached.
        b.doc["nodes"] = json::array({{{"children", {2}}}, {{"children", {2}}}, {{"mesh", 0}}});
        b.doc["scenes"][0]["nodes"] = {0, 1};
    }) << "node 2 has more than one parent";
    QTest::newRow("a cycle") << edited([](Builder& b) {
        // Each node here has just one parent, so counting parents finds nothing wrong. What gives
        // the cycle away is that the scene's root is itself a child.
        b.doc["nodes"] = json::array({{{"mesh", 0}, {"children", {1}}}, {{"children", {0}}}});
    }) << "root node 0 is a child";
    QTest::newRow("a node its own child") << edited([](Builder& b) { b.doc["nodes"][0]["children"] = {0}; }) << "more than one parent";
    QTest::newRow("data outside the file") << edited([](Builder& b) {
        b.doc["buffers"] = json::array({{{"byteLength", 36}, {"uri", "mesh.bin"}}});
    }) << "data outside the file \\(uri\\) is not supported";
    QTest::newRow("keys that go backwards") << edited([](Builder& b) {
        // The key times run 0, 2, 1. Searching for the keys around a moment relies on rising
        // times.
        const std::size_t in = b.floats({0, 2, 1}, "SCALAR", 1), out = b.floats({0, 0, 0, 1, 1, 1, 2, 2, 2}, "VEC3", 3);
        b.doc["animations"] = json::array({{{"samplers", json::array({{{"input", in}, {"output", out}}})},
                                            {"channels", json::array({{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}}})}}});
    }) << "must not go backwards";
    QTest::newRow("a scale that runs away") << edited([](Builder& b) {
        // Each scale is a finite number, but down the chain they multiply to 1e12, so the size has
        // to be judged after the transforms are combined.
        b.doc["nodes"] = json::array({{{"scale", {1e6, 1e6, 1e6}}, {"children", {1}}}, {{"scale", {1e6, 1e6, 1e6}}, {"children", {2}}},
                                      {{"mesh", 0}}});
    }) << "beyond any sane size";
    // One byte over the limit, so a comparison that is off by one would be noticed.
    QTest::newRow("file too large") << QByteArray(qsizetype(ModelLimits::MaxFileBytes + 1), 'g') << "too large";
}

void TestModel::brokenFilesNameTheCause()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, cause);
    std::string error;
    const std::optional<Model> m = load(fromQt(file), error);
    QVERIFY2(!m, "loaded a broken file");
    // The pattern may match anywhere in the message, so the wording around the cause can change
    // freely. Brackets in a cause need escaping, as in the row about `uri`.
    QVERIFY2(std::regex_search(error, std::regex(cause.toStdString())), error.c_str());
}

void TestModel::everyTruncationFails()
{
    const Bytes whole = avatarBytes();
    QVERIFY(!whole.empty());
    // Each length below 64 is tried, since the headers and the start of the JSON lie there; after
    // that every 97th is enough and keeps the test quick.
    for (std::size_t n = 0; n < whole.size(); n += n < 64 ? 1 : 97) {
        const Bytes part(whole.begin(), whole.begin() + std::ptrdiff_t(n));
        std::string error;
        QVERIFY2(!load(part, error), QByteArray::number(qulonglong(n)));
        QVERIFY2(error.find("truncated") != std::string::npos, error.c_str());
    }
}

void TestModel::absurdNumbersInTheJsonNeverCrash()
{
    // Every number of a small file, replaced in turn by each value a careless reader would
    // overflow on or index with: the load either works or names a cause.
    Builder b = glbfixture::triangle();
    // An animation is added so that its sampler, channel and key numbers are among those replaced.
    const std::size_t input = b.floats({0, 1}, "SCALAR", 1), output = b.floats({0, 0, 0, 1, 1, 1}, "VEC3", 3);
    b.doc["animations"] = json::array({{{"samplers", json::array({{{"input", input}, {"output", output}}})},
                                        {"channels", json::array({{{"sampler", 0}, {"target", {{"node", 0}, {"path", "scale"}}}}})}}});
    json d = b.doc;
    d["buffers"] = json::array({{{"byteLength", b.bin.size()}}});
    const std::string text = d.dump();
    // The pattern knows nothing of JSON, so it also finds digits inside strings, such as the 3 of
    // "VEC3", and those get replaced as well.
    const std::regex number("-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?");
    // The values sit at the edges of 8, 16, 32 and 64-bit numbers, with negative, fractional and
    // huge ones beside them. 2147483648 is one more than a signed 32-bit number can hold.
    const char* replacements[] = {"-1", "0", "3", "255", "65535", "4294967295", "4294967296", "18446744073709551615",
                                  "1e300", "-1e300", "0.5", "2147483648"};
    int loaded = 0, refused = 0;
    // The iterator keeps referring to `text` and `number`, so both must stay unchanged during the
    // loop; each altered file is put together in a string of its own.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it)
        for (const char* r : replacements) {
            const std::string changed = text.substr(0, std::size_t(it->position())) + r + text.substr(std::size_t(it->position() + it->length()));
            std::string error;
            if (load(glbfixture::glb(changed, b.bin), error))
                ++loaded;
            else {
                QVERIFY(!error.empty());
                ++refused;
            }
        }
    // Both outcomes must occur: with nothing loaded the starting file would be suspect, with
    // nothing refused the replacements would not be reaching the loader.
    QVERIFY(loaded > 0 && refused > 0);
}

void TestModel::flippedBytesNeverCrash()
{
    const Bytes whole = avatarBytes();
    QVERIFY(!whole.empty());
    // The seed is fixed and this generator gives the same sequence everywhere, so a failing round
    // comes back on the next run.
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        // Each round damages a fresh copy with one to eight flipped bits; carried over, the damage
        // would soon leave no file that loads.
        Bytes b = whole;
        const int flips = 1 + int(random() % 8);
        for (int i = 0; i < flips; ++i)
            b[random() % b.size()] ^= std::uint8_t(1u << (random() % 8));
        std::string error;
        const std::optional<Model> m = load(b, error);
        QVERIFY(m || !error.empty());
        if (m) { // whatever loaded can be posed and measured
            std::vector<Mat4> world;
            // Damage may have cost the model its walk; the index is then negative and the rest
            // pose is worked out instead. The results are not compared, as the point is to get
            // through.
            m->nodeTransforms(m->walkAnimation(), 0.3f, world);
            m->restBounds();
        }
    }
}

void TestModel::aMissingFileSaysSo()
{
    std::string error;
    QVERIFY(!Model::fromFile("/nonexistent/progs/Zadirova.mdl", error));
    QCOMPARE(error, std::string("file not found"));
    // The same call with a real path must succeed, so the refusal above is due to the missing file
    // and not to `fromFile` refusing everything.
    QVERIFY2(Model::fromFile(AVATAR_MODEL_PATH, error), error.c_str());
}

QTEST_APPLESS_MAIN(TestModel)
#include "tst_model.moc"
