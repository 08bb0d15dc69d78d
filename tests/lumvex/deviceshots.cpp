// Saves the view as it is shown on each device (software, doubled software pixels, OpenGL),
// the partner's avatar, shadow and words in view, as PNG files at the screen's pixels, for
// looking at them (not a test). Under QT_SCALE_FACTOR=2 the files are twice the size each way.
//   xvfb-run -a deviceshots OUTDIR
#include <lumvex/lumvex.h>
#include <lumvex/testing.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>

namespace {

struct Shot {
    const char* name;
    lumvex::Vec3 viewer;
    float yaw;
    lumvex::Vec3 avatar;
    std::int32_t angle;
    const char* words;
    bool weapon;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: deviceshots OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    const Shot shots[] = {
        {"close", {0, 0, -130}, 270, {0, 0, -80}, 270, "Hallo! Wie geht's dir heute? Sch\u00f6n, dich hier zu sehen", false},
        {"far", {-45, 0, -180}, 285, {40, 0, 150}, 90, "ich bin hier oben\nbei der T\u00fcr", false},
        {"start_weapon", {-45, 0, -115}, 315, {-10, 0, -80}, 225, "da dr\u00fcben", true},
    };
    const char* devices[] = {"software", "doubled", "opengl"};
    for (const Shot& s : shots) {
        Lumvex view;
        view.resize(321, 217);
        double now = 0;
        view.setClock([&now] { return now; });
        QObject::connect(&view, &Lumvex::OnEngineInfo, [](const QString& line) { std::printf("  %s\n", qPrintable(line)); });
        lumvex::Testing::engine(view).player().place(s.viewer, s.yaw);
        lumvex::Testing::engine(view).switches.showWeapon = s.weapon;
        const std::int32_t actor = view.AddActor(QStringLiteral(AVATAR_MODEL_PATH), s.avatar.x, s.avatar.y, s.avatar.z, s.angle);
        const QString words = QString::fromUtf8(s.words);
        view.SetActorWords(actor, words, words.size());
        view.show();
        view.StartRender();
        for (const char* device : devices) {
            view.FrameStep();
            const QPixmap shown = view.grab();
            const QString name = QStringLiteral("%1_%2_x%3.png").arg(QLatin1String(s.name), QLatin1String(device)).arg(view.devicePixelRatioF());
            shown.save(QDir(out).filePath(name));
            std::printf("%s: %d x %d\n", qPrintable(name), shown.width(), shown.height());
            view.ChangeDevice();
        }
        view.StopRender();
    }
    return 0;
}
