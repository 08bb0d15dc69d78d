// Saves views of the partner's avatar as the program shows it (light, shadow, words) as PNG
// files, for looking at them (not a test):
//   partnershots OUTDIR
#include <lumvex/lumvex.h>
#include <lumvex/testing.h>

#include <QApplication>
#include <QDir>
#include <QImage>

#include <cmath>
#include <cstdio>

namespace {

// One view to save. `yaw` turns the viewer and `angle` the avatar, on scales a quarter turn apart:
// an avatar of angle 270 faces the way a viewer of yaw 0 looks, so in "sun" it stands side on.
struct Shot {
    const char* name;
    lumvex::Vec3 viewer;
    float yaw;
    lumvex::Vec3 avatar;
    std::int32_t angle;
    // UTF-8 text, decoded with fromUtf8 before it reaches the actor.
    const char* words;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // QApplication has already taken Qt's own options, such as -platform, out of argc and argv, so
    // argv[1] is the directory even when they come first.
    if (argc < 2) {
        std::fprintf(stderr, "usage: partnershots OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    const Shot shots[] = {
        {"sun", {0, 0, -130}, 270, {0, 0, -60}, 270, ""},
        {"sun_close", {0, 0, -95}, 270, {0, 0, -60}, 270, ""},
        {"shade", {0, 0, -100}, 90, {0, 0, -170}, 90, ""},
        {"by_wall", {-100, 0, 0}, 180, {-190, 0, 10}, 0, ""},
        {"words_close", {0, 0, -130}, 270, {0, 0, -80}, 270, "Hallo! Wie geht's dir heute? Schön, dich hier zu sehen: ÿ þ ú"},
        {"words_far", {-45, 0, -180}, 285, {40, 0, 150}, 90, "ich bin hier oben\nbei der Tür"},
        {"words_wall", {190, 0, 0}, 0, {260, 0, 0}, 180, "hinter der Mauer"},
        {"words_pillar", {100, 0, -100}, 0, {200, 0, -100}, 180, "zwischen den Säulen"},
    };
    // Each shot gets a new widget, so no actor, words or player position carries over from the
    // shot before. Its clock stands at 0, which keeps the picture independent of how fast the
    // program runs.
    for (const Shot& s : shots) {
        Lumvex view;
        view.resize(321, 217);
        double now = 0;
        view.setClock([&now] { return now; });
        lumvex::Testing::engine(view).player().place(s.viewer, s.yaw);
        const std::int32_t actor = view.AddActor(QStringLiteral(AVATAR_MODEL_PATH), s.avatar.x, s.avatar.y, s.avatar.z, s.angle);
        const QString words = QString::fromUtf8(s.words);
        view.SetActorWords(actor, words, words.size());
        view.FrameStep();
        const QImage frame = lumvex::Testing::lastFrame(view).copy();
        frame.scaled(frame.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            .save(QDir(out).filePath(QString::fromLatin1(s.name) + ".png"));
        std::printf("%s\n", s.name);
    }
    return 0;
}
