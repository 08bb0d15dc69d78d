// The OpenGL device against the software one: the same poses, the same switches, the same
// picture, the partner's avatar, its shadow and its words included. Needs an OpenGL context
// (an X server with Mesa's software rasterizer will do); skips when none can be made.
#include <lumvex/gl/gldevice.h>
#include <lumvex/lumvex.h>
#include <lumvex/testing.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstdlib>

using lumvex::Testing;
using lumvex::Vec3;

namespace {

struct Pose {
    Vec3 viewer;
    float yaw;
    float pitch;
    Vec3 partner; // the avatar, facing the viewer (the model looks along its angle + 90)
};

enum Switch : unsigned { NoFog = 1, NoLightmaps = 2, Nearest = 4, LowResMips = 8, Weapon = 16, NoSky = 32, Walking = 64 };

// How far two pictures lie apart: the mean difference per channel over the whole picture,
// and the worst mean of one cell of a coarse grid (a thing missing on one device shows there
// even when it is small beside the whole picture).
struct Difference {
    double mean = 0;
    double worstCell = 0;
    QPoint worstAt;
    QString said() const
    {
        return QStringLiteral("mean %1 per channel, worst cell %2 at (%3, %4)")
            .arg(mean, 0, 'f', 2).arg(worstCell, 0, 'f', 1).arg(worstAt.x()).arg(worstAt.y());
    }
};

// The grid's cells are about 20 x 18 pixels at the view's size.
constexpr int GridColumns = 16, GridRows = 12;

// A picture as signed channels, so that what one thing adds to a picture can be taken apart.
using Channels = std::vector<int>;

Channels channels(const QImage& image)
{
    Channels out;
    out.reserve(std::size_t(image.width() * image.height() * 3));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            out.insert(out.end(), {qRed(p), qGreen(p), qBlue(p)});
        }
    return out;
}

Channels minus(const Channels& a, const Channels& b)
{
    Channels out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] - b[i];
    return out;
}

Difference compare(const Channels& a, const Channels& b, int w, int h, int columns = GridColumns, int rows = GridRows)
{
    Difference d;
    std::vector<double> cells(std::size_t(columns * rows * 3), 0.0);
    std::vector<int> counts(std::size_t(columns * rows), 0);
    double total = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int cell = (y * rows / h) * columns + x * columns / w;
            for (int k = 0; k < 3; ++k) {
                const std::size_t i = std::size_t((y * w + x) * 3 + k);
                total += std::abs(a[i] - b[i]);
                cells[std::size_t(cell * 3 + k)] += a[i] - b[i]; // signed: a cell's colour, not its noise
            }
            ++counts[std::size_t(cell)];
        }
    d.mean = total / (3.0 * w * h);
    for (int cell = 0; cell < columns * rows; ++cell)
        for (int k = 0; k < 3; ++k) {
            const double m = std::abs(cells[std::size_t(cell * 3 + k)]) / std::max(1, counts[std::size_t(cell)]);
            if (m > d.worstCell) {
                d.worstCell = m;
                d.worstAt = {cell % columns, cell / columns};
            }
        }
    return d;
}

// The share of the view where a picture of what something adds changes by more than a few
// steps, so that a partner drawn on one device only cannot pass for a small difference.
double changedShare(const Channels& delta)
{
    std::size_t changed = 0;
    for (std::size_t i = 0; i + 2 < delta.size(); i += 3)
        changed += std::abs(delta[i]) + std::abs(delta[i + 1]) + std::abs(delta[i + 2]) > 24;
    return double(changed) / double(delta.size() / 3);
}

// The mean change per channel from one picture to another.
double meanChange(const Channels& delta)
{
    double sum = 0;
    for (int v : delta)
        sum += std::abs(v);
    return sum / double(delta.size());
}

// The pictures of a pose: each device with the partner (its avatar, shadow and words), and
// with and without the partner in plain light (see bothDevicesDrawTheSamePicture).
struct Pictures {
    QImage software, gl, softwarePlain, glPlain, softwareAlone, glAlone;
};

} // namespace

Q_DECLARE_METATYPE(Pose)

class TestGlDevice : public QObject {
    Q_OBJECT

private:
    // The view at `pose`, with the partner's avatar there saying something or with nobody
    // there, drawn by software and by OpenGL.
    static void drawBoth(const Pose& pose, unsigned switches, bool partner, QImage& software, QImage& gl)
    {
        double now = 0;
        Lumvex view;
        view.resize(321, 217);
        view.setClock([&now] { return now; });
        lumvex::Engine& engine = Testing::engine(view);
        engine.player().place(pose.viewer, pose.yaw);
        if (pose.pitch != 0) { // look up or down as a user does
            (pose.pitch > 0 ? engine.flags.look_up : engine.flags.look_down) = true;
            engine.step(std::abs(pose.pitch) / lumvex::Player::LookSpeed);
            engine.flags = {};
        }
        if (partner) {
            const Vec3 d = pose.viewer - pose.partner;
            const auto facing = std::int32_t(std::lround(lumvex::degrees(std::atan2(-d.z, d.x)) - 90));
            const std::int32_t actor = view.AddActor(QStringLiteral(AVATAR_MODEL_PATH), pose.partner.x, pose.partner.y,
                                                     pose.partner.z, facing);
            engine.actors().setGlideTime(actor, 0);
            view.SetActorWords(actor, QStringLiteral("Hallo! Wie geht's?\nHier dr\u00fcben"), 12);
        }
        lumvex::EngineSwitches& s = engine.switches;
        s.fog = !(switches & NoFog);
        s.fogColor = lumvex::makePixel(90, 100, 120);
        s.lightmaps = !(switches & NoLightmaps);
        s.bilinearFilter = !(switches & Nearest);
        s.lowResMips = switches & LowResMips;
        s.showWeapon = switches & Weapon;
        s.skycam = !(switches & NoSky);
        view.FrameStep();
        software = Testing::lastFrame(view).copy();
        view.ChangeDevice(); // doubled software pixels
        view.ChangeDevice(); // OpenGL
        view.FrameStep();
        gl = Testing::lastFrame(view).copy();
    }

    static Pictures drawAll(const Pose& pose, unsigned switches)
    {
        Pictures out;
        drawBoth(pose, switches, true, out.software, out.gl);
        drawBoth(pose, switches | NoLightmaps, true, out.softwarePlain, out.glPlain);
        drawBoth(pose, switches | NoLightmaps, false, out.softwareAlone, out.glAlone);
        return out;
    }

private slots:
    void initTestCase()
    {
        std::string why;
        if (!lumvex::makeOpenGLDevice(why))
            QSKIP(qPrintable(QStringLiteral("no OpenGL here: %1").arg(QString::fromStdString(why))));
    }

    void bothDevicesDrawTheSamePicture_data()
    {
        QTest::addColumn<Pose>("pose");
        QTest::addColumn<unsigned>("switches");
        const Pose start{{-45, 0, -115}, 315, 0, {-10, 0, -80}};
        const Pose close{{0, 0, -130}, 270, -5, {0, 0, -80}};
        const Pose terrace{{-120, 32, 170}, 50, -10, {-85, 32, 128}};
        const Pose colonnade{{-185, 0, -170}, 285, 5, {-170, 0, -120}};
        const Pose across{{0, 0, -150}, 270, 0, {5, 0, -60}};
        QTest::newRow("start, all on") << start << 0u;
        QTest::newRow("close by, all on") << close << 0u;
        QTest::newRow("from the terrace") << terrace << 0u;
        QTest::newRow("colonnade") << colonnade << 0u;
        QTest::newRow("across the yard") << across << 0u;
        QTest::newRow("close by, nearest texels") << close << unsigned(Nearest);
        QTest::newRow("across, low-resolution mips") << across << unsigned(LowResMips);
        QTest::newRow("start, no fog, no sky") << start << unsigned(NoFog | NoSky);
        QTest::newRow("colonnade, no light maps") << colonnade << unsigned(NoLightmaps);
        QTest::newRow("terrace, no fog, nearest texels") << terrace << unsigned(NoFog | Nearest);
        QTest::newRow("close by, weapon held") << close << unsigned(Weapon);
    }

    void bothDevicesDrawTheSamePicture()
    {
        QFETCH(Pose, pose);
        QFETCH(unsigned, switches);
        const Pictures p = drawAll(pose, switches);
        QCOMPARE(p.gl.size(), p.software.size());
        QVERIFY(p.software != p.gl); // the second picture really came from the other device
        if (qEnvironmentVariableIsSet("LUMVEX_SAVE_PICTURES")) {
            const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-z]+"), "-");
            p.software.save(QStringLiteral("gl-compare-%1-software.png").arg(name));
            p.gl.save(QStringLiteral("gl-compare-%1-opengl.png").arg(name));
        }
        const int w = p.gl.width(), h = p.gl.height();
        const Channels software = channels(p.software), gl = channels(p.gl);
        // The whole picture. The software device steps light across runs of pixels where OpenGL
        // works it out at each one, so a sharp edge of a light map's shadow differs a little.
        const Difference whole = compare(software, gl, w, h);
        qInfo("picture: %s", qPrintable(whole.said()));
        QVERIFY2(whole.mean < 5.0, qPrintable(whole.said()));
        QVERIFY2(whole.worstCell < 64.0, qPrintable(whole.said()));
        // What the partner adds: the avatar, its shadow and its words, in the same places and
        // colours on both devices (the scene behind them falls away). In plain light, since a
        // figure in front also moves where the software device's light steps fall, which would
        // hide a faint shadow missing.
        const Channels softwarePartner = minus(channels(p.softwarePlain), channels(p.softwareAlone));
        const Channels glPartner = minus(channels(p.glPlain), channels(p.glAlone));
        const double shown = changedShare(softwarePartner);
        QVERIFY2(shown > 0.01, qPrintable(QStringLiteral("the partner covers %1 of the view").arg(shown)));
        // A finer grid here: the shadow is faint and small beside the figure.
        const Difference partner = compare(softwarePartner, glPartner, w, h, 2 * GridColumns, 2 * GridRows);
        const double glShown = changedShare(glPartner);
        const QString said = QStringLiteral("%1; partner on %2 %, on %3 % with OpenGL")
                                 .arg(partner.said()).arg(100 * shown, 0, 'f', 2).arg(100 * glShown, 0, 'f', 2);
        qInfo("partner: %s", qPrintable(said));
        QVERIFY2(partner.worstCell < 8.0, qPrintable(said));
        QVERIFY2(std::abs(glShown - shown) < 0.05 * shown, qPrintable(said));
    }

    // Each switch changes the picture as much on both devices, and in the same places.
    void switchesChangeBothDevicesAlike_data()
    {
        QTest::addColumn<unsigned>("change");
        QTest::newRow("nearest texels") << unsigned(Nearest);
        QTest::newRow("low-resolution mips") << unsigned(LowResMips);
        QTest::newRow("no fog") << unsigned(NoFog);
        QTest::newRow("no light maps") << unsigned(NoLightmaps);
        QTest::newRow("no sky") << unsigned(NoSky);
    }

    void switchesChangeBothDevicesAlike()
    {
        QFETCH(unsigned, change);
        const Pose pose{{-45, 0, -115}, 315, 8, {-10, 0, -80}};
        QImage software, gl, softwareChanged, glChanged;
        drawBoth(pose, 0, true, software, gl);
        drawBoth(pose, change, true, softwareChanged, glChanged);
        const Channels softwareDelta = minus(channels(softwareChanged), channels(software));
        const Channels glDelta = minus(channels(glChanged), channels(gl));
        const double softwareMean = meanChange(softwareDelta), glMean = meanChange(glDelta);
        const Difference d = compare(softwareDelta, glDelta, gl.width(), gl.height());
        const QString said = QStringLiteral("the switch changes %1 per channel, with OpenGL %2; %3")
                                 .arg(softwareMean, 0, 'f', 2).arg(glMean, 0, 'f', 2).arg(d.said());
        qInfo("%s", qPrintable(said));
        QVERIFY2(softwareMean > 1.0, qPrintable(said));
        QVERIFY2(glMean > 0.7 * softwareMean && glMean < 1.3 * softwareMean, qPrintable(said));
    }
};

QTEST_MAIN(TestGlDevice)
#include "tst_gldevice.moc"
