// Renders the courtyard from a few viewpoints with chosen switches and saves PNG files, to look
// at the view without running the program:
//   viewshots OUTDIR [scale]
#include <lumvex/core/scene.h>
#include <lumvex/core/viewdrawer.h>

#include <QDir>
#include <QImage>
#include <QString>

#include <chrono>
#include <cstdio>

using namespace lumvex;

namespace {

// One row of the table in main, which turns each row into a PNG: the row's name becomes the file
// name, and pose, switches and device go to a single ViewDrawer that paints the shared scene and
// box figure. The device defaults to Software, so only a row that wants another one names it.
struct Shot {
    const char* name;
    ViewPose pose;
    EngineSwitches switches;
    Device device = Device::Software;
};

// Starts from the default switches and lets `change` alter them, so a row states only its
// difference. The parameter is a plain function pointer, so the lambdas passed here must capture
// nothing.
EngineSwitches with(void (*change)(EngineSwitches&))
{
    EngineSwitches s;
    change(s);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: viewshots OUTDIR [scale]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // atoi gives 0 for text that is no number, so "abc", "0" and "-3" all end up as scale 1.
    const int scale = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    QDir().mkpath(out);

    const auto t0 = std::chrono::steady_clock::now();
    Scene scene;
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("scene: %zu surfaces, %zu light map texels, built in %.1f ms\n", scene.surfaces().size(),
                scene.lightmapTexels(), std::chrono::duration<double, std::milli>(t1 - t0).count());

    // A stand-in for the partner: a box figure where the program places it.
    TriangleMesh figure;
    appendBox(figure, {{-6, 0, -4}, {6, 30, 4}}, makePixel(70, 90, 160));
    appendBox(figure, {{-4, 30, -4}, {4, 40, 4}}, makePixel(220, 180, 150));
    // A thin slab from z = 4 to 5 on the head's front, so the picture shows which way the figure
    // faces.
    appendBox(figure, {{-2, 33, 4}, {2, 35, 5}}, makePixel(40, 30, 30));
    // The instance keeps a pointer to `figure`, which must therefore outlive the draws below.
    const MeshInstance avatar{&figure, Mat4::translation({10, 0, -60}) * Mat4::rotationY(radians(45 + 180))};

    const ViewPose spawn{scene.spawnFeet(), scene.spawnYaw(), 0, 28, false, 0};
    // The spawn_ rows share one pose and each changes one thing, so their pictures can be compared
    // directly with "spawn".
    const Shot shots[] = {
        {"spawn", spawn, EngineSwitches{}},
        {"spawn_nofog", spawn, with([](EngineSwitches& s) { s.fog = false; })},
        {"spawn_nolight", spawn, with([](EngineSwitches& s) { s.lightmaps = false; })},
        {"spawn_nearest", spawn, with([](EngineSwitches& s) { s.bilinearFilter = false; })},
        {"spawn_lowmips", spawn, with([](EngineSwitches& s) { s.lowResMips = true; })},
        {"spawn_nosky", spawn, with([](EngineSwitches& s) { s.skycam = false; })},
        {"spawn_weapon", spawn, with([](EngineSwitches& s) { s.showWeapon = true; })},
        {"spawn_doubled", spawn, EngineSwitches{}, Device::SoftwareDoubled},
        {"terrace", ViewPose{{0, 0, -150}, 270, 5, 28, false, 0}, EngineSwitches{}},
        {"from_terrace", ViewPose{{-120, 32, 170}, 50, -8, 28, false, 0}, EngineSwitches{}},
        {"corner", ViewPose{{100, 0, -100}, 200, 0, 28, false, 0}, EngineSwitches{}},
        {"colonnade", ViewPose{{-185, 0, -170}, 285, 0, 28, false, 0}, EngineSwitches{}},
        {"steps", ViewPose{{-20, 0, 40}, 300, -10, 28, false, 0}, EngineSwitches{}},
        {"up", ViewPose{{0, 0, -100}, 90, 60, 28, false, 0}, EngineSwitches{}},
    };
    ViewDrawer drawer;
    for (const Shot& shot : shots) {
        Image image;
        image.width = 321;
        image.height = 217;
        drawer.draw(image, shot.device, scene, shot.pose, shot.switches, std::span<const MeshInstance>(&avatar, 1));
        // The QImage wraps the pixels without copying them, with 321 * 4 = 1284 bytes a row, so
        // `image` must stay alive and unchanged until the save.
        QImage q(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height, image.width * 4,
                 QImage::Format_RGB32);
        // Scaling uses Qt's default fast transformation, which repeats pixels instead of blending
        // them; scale 2 gives 642 x 434.
        q.scaled(image.width * scale, image.height * scale).save(out + "/" + shot.name + ".png");
    }
    return 0;
}
