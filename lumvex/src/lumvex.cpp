#include <lumvex/lumvex.h>

#include "engine.h"
#include "wordbubble.h"

#include <lumvex/gl/gldevice.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A frame step never simulates more than this, so a stall (a dragged window, a debugger)
// does not throw the viewer through a wall on the next frame.
constexpr double MaxStepSeconds = 0.1;

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The screen's frame period in seconds.
double refreshSeconds(const QWidget* widget)
{
    const QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    double hz = screen ? screen->refreshRate() : 0.0;
    if (!(hz >= 1.0 && hz <= 1000.0))
        hz = 60.0;
    return 1.0 / hz;
}

// A timer's whole milliseconds until `seconds` from now, at least one.
int timerMs(double seconds)
{
    return std::max(1, int(std::lround(seconds * 1000.0)));
}

// Words over a head are drawn with letters of this height in the world, within these pixel
// sizes (logical pixels): small far away, never too small to read nor big enough to cover
// the view close by.
constexpr float WordLetterUnits = 4.0f;
constexpr float WordMinLetterPixels = 9.0f;
constexpr float WordMaxLetterPixels = 14.0f;
// A fading bubble steps its opacity in these many steps: each step draws one frame.
constexpr double WordFadeSteps = 32;

} // namespace

struct Lumvex::ActorWords {
    QString text;
    qsizetype caret = 0;
    double changedAt = 0;
    std::uint64_t version = 0;
    std::map<int, lumvex::Image> bubbles; // by letter size in drawn pixels, for the present words
};

Lumvex::Lumvex(QWidget* parent)
    : QWidget(parent)
    , engine_(std::make_unique<lumvex::Engine>())
    , target_(std::make_unique<lumvex::Image>())
    , clock_(steadySeconds)
    , makeOpenGL_(lumvex::makeOpenGLDevice)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    // Frames keep the screen's rhythm, which a whole number of milliseconds seldom is: 60 Hz as
    // a 16 ms interval would draw 62.5 frames a second, the extra ones for nobody to see. Each
    // frame sets the timer to the next one's due time instead. The timer is set again before
    // the frame's handlers run, so that rendering shows as running (isRendering) throughout.
    frameTimer_.setSingleShot(true);
    connect(&frameTimer_, &QTimer::timeout, this, [this] {
        const double now = steadySeconds();
        nextFrameAt_ += framePeriod_;
        if (nextFrameAt_ <= now)
            nextFrameAt_ = now + framePeriod_; // fallen behind: on from now, with no frames to catch up
        frameTimer_.start(timerMs(nextFrameAt_ - now));
        emit OnBeforeAuto(std::int32_t(sinceStart_.isValid() ? sinceStart_.elapsed() : 0));
    });
    engine_->fillPoseRecord(pose_);
}

Lumvex::~Lumvex() = default;

void Lumvex::PrepareScene()
{
    lumvex::Engine::prepareScene();
}

void Lumvex::StartRender()
{
    framePeriod_ = refreshSeconds(this);
    announceDevice();
    lastStep_ = -1;
    if (!sinceStart_.isValid())
        sinceStart_.start();
    nextFrameAt_ = steadySeconds() + framePeriod_;
    frameTimer_.start(timerMs(framePeriod_));
}

void Lumvex::FrameStep()
{
    const double now = clock_();
    const double dt = sinceLastStep(now);
    lastStep_ = now;
    const std::vector<std::int32_t> hits = engine_->step(dt);
    engine_->fillPoseRecord(pose_);
    renderFrame();
    for (std::int32_t actor : hits)
        emit OnActorHit(actor);
}

void Lumvex::ChangeDevice()
{
    if (openGL_) {
        openGL_ = false;
    } else if (!softwareDoubled_) {
        softwareDoubled_ = true;
    } else {
        softwareDoubled_ = false;
        openGL_ = startOpenGL();
    }
    announceDevice();
    if (isRendering())
        renderFrame();
}

void Lumvex::Initialize(std::int32_t windowHandle)
{
    windowHandle_ = windowHandle;
    emit OnEngineInfo(QStringLiteral("Lumvex %1, software renderer").arg(QLatin1String(Version)));
}

void Lumvex::StopRender()
{
    ++stopRenderCalls_;
    frameTimer_.stop();
}

std::uintptr_t Lumvex::GetPoseAddress()
{
    return reinterpret_cast<std::uintptr_t>(&pose_);
}

// The time a FrameStep at `now` simulates. The next FrameStep moves the actors by the time
// since the last one: a placement made in between glides that much longer, so that it ends
// one glide time after it was made.
double Lumvex::sinceLastStep(double now) const
{
    return lastStep_ < 0 ? 0.0 : std::clamp(now - lastStep_, 0.0, MaxStepSeconds);
}

void Lumvex::SetActorPosition(std::int32_t actor, float x, float y, float z)
{
    engine_->actors().setPosition(actor, {x, y, z}, sinceLastStep(clock_()));
}

void Lumvex::SetActorAngle(std::int32_t actor, std::int32_t angle)
{
    engine_->actors().setAngle(actor, angle, sinceLastStep(clock_()));
}

void Lumvex::SetActorGlideTime(std::int32_t actor, double seconds)
{
    engine_->actors().setGlideTime(actor, seconds);
}

void Lumvex::SetActorPresent(std::int32_t actor, bool present)
{
    // Drawn at once, so that the change shows also while the frame loop stands still.
    if (engine_->actors().setPresent(actor, present) && !frame_.isNull())
        renderFrame();
}

void Lumvex::SetActorWords(std::int32_t actor, const QString& text, qsizetype caret)
{
    if (actor < 1 || std::size_t(actor) > engine_->actors().size())
        return;
    std::unique_ptr<ActorWords>& words = words_[actor];
    if (!words)
        words = std::make_unique<ActorWords>();
    caret = std::clamp<qsizetype>(caret, 0, text.size());
    if (words->version != 0 && words->text == text && words->caret == caret)
        return;
    words->text = text;
    words->caret = caret;
    words->changedAt = clock_();
    words->version = ++wordsVersion_;
    words->bubbles.clear();
    if (!frame_.isNull() && !isRendering())
        renderFrame(); // shown also while the frame loop stands still
}

std::vector<lumvex::Card> Lumvex::wordCards()
{
    std::vector<lumvex::Card> cards;
    const double now = clock_();
    const double dpr = devicePixelRatioF();
    const double divisor = device() == lumvex::Device::SoftwareDoubled ? 2.0 : 1.0;
    const float focal = float(width()) * 0.5f; // logical pixels; the view spans 90 degrees
    for (auto& [actor, words] : words_) {
        if (words->text.isEmpty())
            continue;
        const double since = now - words->changedAt;
        double opacity = 1.0;
        if (since > WordsHoldSeconds)
            opacity = std::ceil((1.0 - (since - WordsHoldSeconds) / WordsFadeSeconds) * WordFadeSteps) / WordFadeSteps;
        if (!(opacity > 0))
            continue; // faded out: no card, so the frame is the same as without words
        const std::optional<lumvex::Vec3> anchor = engine_->wordAnchor(actor);
        if (!anchor)
            continue;
        const float depth = engine_->depthOf(*anchor);
        if (!(depth > 1.0f))
            continue;
        const float letter = std::clamp(focal * WordLetterUnits / depth, WordMinLetterPixels, WordMaxLetterPixels);
        const int drawn = std::max(8, int(std::lround(double(letter) * dpr / divisor)));
        auto it = words->bubbles.find(drawn);
        if (it == words->bubbles.end()) {
            lumvex::BubbleStyle style;
            style.letterPixels = drawn;
            // The colour a text box marks the partner's caret with, so that it reads the same here.
            style.caret = palette().color(QPalette::Highlight);
            it = words->bubbles.emplace(drawn, lumvex::drawWordBubble(words->text, words->caret, font(), style)).first;
        }
        if (it->second.pixels.empty())
            continue;
        cards.push_back({&it->second, words->version, *anchor, float(std::min(opacity, 1.0))});
    }
    return cards;
}

std::vector<Lumvex::StartSpot> Lumvex::StartSpots() const
{
    std::vector<StartSpot> out;
    for (const lumvex::StartSpot& spot : engine_->scene().startSpots())
        out.push_back({spot.feet.x, spot.feet.z, spot.yaw});
    return out;
}

void Lumvex::PlaceViewer(float x, float z, float yawDegrees)
{
    if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(yawDegrees))
        return;
    engine_->player().place({x, 0, z}, yawDegrees);
    engine_->fillPoseRecord(pose_);
    if (!frame_.isNull())
        renderFrame();
}

std::int32_t Lumvex::AddActor(const QString& modelPath, float x, float y, float z, std::int32_t angle)
{
    std::vector<std::string> messages;
    const std::int32_t handle =
        engine_->actors().add(modelPath.toStdString(), {x, y, z}, float(angle), messages);
    for (const std::string& message : messages)
        emit OnEngineInfo(QString::fromStdString(message));
    return handle;
}

// ---- Properties ----

bool Lumvex::look_up() const { return engine_->flags.look_up; }
void Lumvex::setLook_up(bool on) { engine_->flags.look_up = on; }
bool Lumvex::look_down() const { return engine_->flags.look_down; }
void Lumvex::setLook_down(bool on) { engine_->flags.look_down = on; }
bool Lumvex::spin_left() const { return engine_->flags.spin_left; }
void Lumvex::setSpin_left(bool on) { engine_->flags.spin_left = on; }
bool Lumvex::spin_right() const { return engine_->flags.spin_right; }
void Lumvex::setSpin_right(bool on) { engine_->flags.spin_right = on; }
bool Lumvex::move_forward() const { return engine_->flags.move_forward; }
void Lumvex::setMove_forward(bool on) { engine_->flags.move_forward = on; }
bool Lumvex::move_backward() const { return engine_->flags.move_backward; }
void Lumvex::setMove_backward(bool on) { engine_->flags.move_backward = on; }
bool Lumvex::jump_up() const { return engine_->flags.jump_up; }
void Lumvex::setJump_up(bool on) { engine_->flags.jump_up = on; }
bool Lumvex::strafe_left() const { return engine_->flags.strafe_left; }
void Lumvex::setStrafe_left(bool on) { engine_->flags.strafe_left = on; }
bool Lumvex::strafe_right() const { return engine_->flags.strafe_right; }
void Lumvex::setStrafe_right(bool on) { engine_->flags.strafe_right = on; }
bool Lumvex::Fog() const { return engine_->switches.fog; }
void Lumvex::setFog(bool on) { engine_->switches.fog = on; }
bool Lumvex::Bobbing() const { return engine_->switches.bobbing; }
void Lumvex::setBobbing(bool on) { engine_->switches.bobbing = on; }
bool Lumvex::showweapon() const { return engine_->switches.showWeapon; }
void Lumvex::setShowweapon(bool on) { engine_->switches.showWeapon = on; }
bool Lumvex::Lightmaps() const { return engine_->switches.lightmaps; }
void Lumvex::setLightmaps(bool on) { engine_->switches.lightmaps = on; }
bool Lumvex::Bilinearfilter() const { return engine_->switches.bilinearFilter; }
void Lumvex::setBilinearfilter(bool on) { engine_->switches.bilinearFilter = on; }
bool Lumvex::lowresmips() const { return engine_->switches.lowResMips; }
void Lumvex::setLowresmips(bool on) { engine_->switches.lowResMips = on; }
bool Lumvex::activate_weapon() const { return activateWeapon_; }
void Lumvex::setActivate_weapon(bool on) { activateWeapon_ = on; }
float Lumvex::speed_multiplier() const { return engine_->speedMultiplier; }
void Lumvex::setSpeed_multiplier(float value) { engine_->speedMultiplier = value; }
float Lumvex::eyeheight() const { return engine_->eyeHeight; }
void Lumvex::setEyeheight(float value) { engine_->eyeHeight = value; }
bool Lumvex::skycam() const { return engine_->switches.skycam; }
void Lumvex::setSkycam(bool on) { engine_->switches.skycam = on; }
QColor Lumvex::Fogcolor() const { return QColor::fromRgb(engine_->switches.fogColor); }
void Lumvex::setFogcolor(const QColor& color) { engine_->switches.fogColor = color.rgb(); }
bool Lumvex::SoftwareMode() const { return softwareMode_; }
void Lumvex::setSoftwareMode(bool on) { softwareMode_ = on; }
bool Lumvex::Softwaredoubled() const { return softwareDoubled_; }
void Lumvex::setSoftwaredoubled(bool on)
{
    softwareDoubled_ = on;
    if (on)
        openGL_ = false;
}
bool Lumvex::SoftwareMouse() const { return softwareMouse_; }
void Lumvex::setSoftwareMouse(bool on) { softwareMouse_ = on; }

void Lumvex::setClock(std::function<double()> clock)
{
    clock_ = std::move(clock);
    lastStep_ = -1;
    // Words shown keep their time on the new clock, counted from now.
    const double now = clock_();
    for (auto& [actor, words] : words_)
        words->changedAt = now;
}

// ---- Drawing ----

lumvex::Device Lumvex::device() const
{
    if (openGL_)
        return lumvex::Device::OpenGL;
    return softwareDoubled_ ? lumvex::Device::SoftwareDoubled : lumvex::Device::Software;
}

bool Lumvex::startOpenGL()
{
    // Made only now, never at start: a program that stays in software never touches OpenGL.
    if (engine_->hasOpenGLDevice())
        return true;
    std::string why = "not built in";
    std::unique_ptr<lumvex::FrameDevice> device = makeOpenGL_ ? makeOpenGL_(why) : nullptr;
    if (!device) {
        emit OnEngineInfo(QStringLiteral("The OpenGL device cannot start: %1; skipped").arg(QString::fromStdString(why)));
        return false;
    }
    engine_->setOpenGLDevice(std::move(device));
    return true;
}

void Lumvex::checkOpenGL()
{
    const std::string failure = engine_->takeOpenGLFailure();
    if (failure.empty())
        return;
    // The frame was drawn by software already; it stays so until OpenGL is chosen again.
    openGL_ = false;
    emit OnEngineInfo(QStringLiteral("The OpenGL device failed: %1; back to software").arg(QString::fromStdString(failure)));
    announceDevice();
}

QSize Lumvex::framePixels() const
{
    // The screen's own pixels: at a device pixel ratio of 2 the view is drawn at twice its size
    // each way and shown one to one, not blown up.
    const double dpr = devicePixelRatioF();
    return {std::max(1, int(std::ceil(width() * dpr - 0.01))), std::max(1, int(std::ceil(height() * dpr - 0.01)))};
}

void Lumvex::announceDevice()
{
    // The doubled device draws every other pixel, rounding odd sizes up.
    const int divisor = device() == lumvex::Device::SoftwareDoubled ? 2 : 1;
    const QSize pixels = framePixels();
    emit OnEngineInfo(QStringLiteral("Device: %1, drawing at %2 x %3")
                          .arg(QLatin1String(lumvex::deviceName(device())))
                          .arg((pixels.width() + divisor - 1) / divisor)
                          .arg((pixels.height() + divisor - 1) / divisor));
}

void Lumvex::renderFrame()
{
    if (drawFrame())
        update();
}

bool Lumvex::drawFrame()
{
    const QSize pixels = framePixels();
    const int w = pixels.width(), h = pixels.height();
    if (target_->width != w || target_->height != h) {
        target_->width = w;
        target_->height = h;
        target_->pixels.assign(std::size_t(w) * std::size_t(h), 0xFF000000u);
    }
    const std::vector<lumvex::Card> cards = wordCards();
    const bool drawn = engine_->render(*target_, device(), cards);
    if (openGL_)
        checkOpenGL();
    if (!drawn)
        return false; // the same frame as the last: it stays shown
    ++framesDrawn_;
    // The QImage shares the target's pixels; the target outlives every paint of this frame.
    frame_ = QImage(reinterpret_cast<const uchar*>(target_->pixels.data()), w, h, w * 4, QImage::Format_RGB32);
    frame_.setDevicePixelRatio(devicePixelRatioF());
    return true;
}

void Lumvex::paintEvent(QPaintEvent*)
{
    // The view shows the scene before rendering is first started. Its first frame is drawn for
    // its first paint rather than when it is shown: the window is then up a little sooner, and
    // its first picture is the same.
    if (frame_.isNull())
        drawFrame();
    QPainter painter(this);
    if (frame_.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.drawImage(rect(), frame_);
    // Moved to a screen of another pixel ratio: the next frame is drawn for it, also while the
    // frame loop stands still (the window is repainted when it changes screens).
    if (frame_.size() != framePixels() && !redrawQueued_) {
        redrawQueued_ = true;
        QMetaObject::invokeMethod(this, [this] {
            redrawQueued_ = false;
            renderFrame();
        }, Qt::QueuedConnection);
    }
}

void Lumvex::mouseReleaseEvent(QMouseEvent* event)
{
    std::int32_t button = 0;
    switch (event->button()) {
    case Qt::LeftButton: button = 1; break;
    case Qt::RightButton: button = 2; break;
    case Qt::MiddleButton: button = 4; break;
    default: break;
    }
    std::int32_t modifiers = 0;
    if (event->modifiers() & Qt::ShiftModifier) modifiers |= 1;
    if (event->modifiers() & Qt::ControlModifier) modifiers |= 2;
    if (event->modifiers() & Qt::AltModifier) modifiers |= 4;
    const QPoint at = event->position().toPoint();
    emit OnMouseUp(at.x(), at.y(), button, modifiers);
}
