// Lumvex: a first-person 3D view of a walled courtyard, with actors, drawn by its own
// software renderer or, when chosen, through OpenGL. This header is the component's whole interface.
//
// A number at the start of a member's comment is that member's id. The ids never change, so
// that a caller who names members by number keeps reaching the same one; C++ code calls the
// members and connects to the Qt signals by name and needs no id.
#pragma once

#include <lumvex/poserecord.h>

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumvex {
class Engine;
struct Image;
struct Card;
enum class Device;
class FrameDevice;
class Testing;
}

class Lumvex : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* Version = "1.0";

    explicit Lumvex(QWidget* parent = nullptr);
    ~Lumvex() override;
    // Starts building the scene in the background at once, for the next view made to take:
    // call it early in main(), before the application object, to shorten the start.
    static void PrepareScene();

    // ---- Methods ----
    void StartRender();   // 2: starts the frame loop, which raises OnBeforeAuto once a frame
    void FrameStep();     // 3: moves the viewer and the actors by the time since the last step, draws
    void ChangeDevice();  // 4: switches to the next rendering device: software, doubled
                          //    software pixels, OpenGL, and round; one that cannot start is skipped
    void Initialize(std::int32_t windowHandle); // 5: hands over the main window; call first
    void StopRender();    // 6: stops the frame loop; the last frame stays shown
    // 22: address of the live 60-byte pose record (see poserecord.h), pointer-wide.
    std::uintptr_t GetPoseAddress();
    void SetActorPosition(std::int32_t actor, float x, float y, float z); // 25
    void SetActorAngle(std::int32_t actor, std::int32_t angle);         // 27
    // The spacing of the partner's poses, in seconds: each new position and angle is glided to
    // over this time, so that the actor arrives as the next pose is due and a steady walker
    // moves steadily. Until it is set, 0.2 s; 0 places at once; at most 70 s.
    void SetActorGlideTime(std::int32_t actor, double seconds);
    // Shows the actor as there (the default) or absent: an absent actor keeps its place and is
    // drawn greyed at half brightness. A change redraws the view.
    void SetActorPresent(std::int32_t actor, bool present);
    // Shows `text` (line breaks as '\n') in a bubble over the actor's head, facing the viewer:
    // its last line or two up to the caret's line, with the caret (a letter index into
    // `text`) marked. A change of text or caret shows the bubble at once; after WordsHoldSeconds
    // without one it fades out over WordsFadeSeconds. The same text and caret again change
    // nothing, so it may be called on every message. Empty text hides the bubble.
    void SetActorWords(std::int32_t actor, const QString& text, qsizetype caret);
    static constexpr double WordsHoldSeconds = 8.0;
    static constexpr double WordsFadeSeconds = 2.0;
    // Where a viewer may start in this scene: ground coordinates (x, z as the pose record holds
    // them) and the yaw looked along, the place the viewer starts on first.
    struct StartSpot {
        float x = 0;
        float z = 0;
        float yaw = 0;
    };
    std::vector<StartSpot> StartSpots() const;
    // Puts the viewer on the ground at (x, z), looking along `yawDegrees` (as the pose record
    // holds it), standing; the pose record follows at once. An actor standing there stays
    // undrawn while it holds the eye.
    void PlaceViewer(float x, float z, float yawDegrees);
    // 66: loads a model (glTF 2.0 binary) and places it; returns its handle whatever happens.
    std::int32_t AddActor(const QString& modelPath, float x, float y, float z, std::int32_t angle);

    // ---- Properties (written by the program; the getters serve tests and tools) ----
    bool look_up() const;          void setLook_up(bool on);         // 35
    bool look_down() const;        void setLook_down(bool on);       // 36
    bool spin_left() const;        void setSpin_left(bool on);       // 37
    bool spin_right() const;       void setSpin_right(bool on);      // 38
    bool move_forward() const;     void setMove_forward(bool on);    // 40
    bool move_backward() const;    void setMove_backward(bool on);   // 41
    bool jump_up() const;          void setJump_up(bool on);         // 42
    bool strafe_left() const;      void setStrafe_left(bool on);     // 44
    bool strafe_right() const;     void setStrafe_right(bool on);    // 45
    bool Fog() const;              void setFog(bool on);             // 48
    bool Bobbing() const;          void setBobbing(bool on);         // 52
    bool showweapon() const;       void setShowweapon(bool on);      // 57
    bool Lightmaps() const;        void setLightmaps(bool on);       // 58
    bool Bilinearfilter() const;   void setBilinearfilter(bool on);  // 59
    bool lowresmips() const;       void setLowresmips(bool on);      // 60
    bool activate_weapon() const;  void setActivate_weapon(bool on);
    float speed_multiplier() const; void setSpeed_multiplier(float value);
    float eyeheight() const;       void setEyeheight(float value);
    bool skycam() const;           void setSkycam(bool on);
    QColor Fogcolor() const;       void setFogcolor(const QColor& color);
    bool SoftwareMode() const;     void setSoftwareMode(bool on);
    bool Softwaredoubled() const;  void setSoftwaredoubled(bool on);
    bool SoftwareMouse() const;    void setSoftwareMouse(bool on);

    // ---- For the program's tests (the component's own reach further, see lumvex/testing.h) ----
    // Replaces the clock that FrameStep measures time with (seconds, any origin).
    void setClock(std::function<double()> clock);
    bool isRendering() const { return frameTimer_.isActive(); }
    std::int32_t windowHandle() const { return windowHandle_; }
    int stopRenderCalls() const { return stopRenderCalls_; }

signals:
    void OnBeforeAuto(std::int32_t ticks);
    void OnEngineInfo(const QString& msg);
    void OnActorHit(std::int32_t actor);
    void OnMouseUp(std::int32_t mx, std::int32_t my, std::int32_t button1, std::int32_t button2);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend class lumvex::Testing;

    struct ActorWords;
    std::vector<lumvex::Card> wordCards();

    lumvex::Device device() const;
    double sinceLastStep(double now) const;
    // Draws the present frame and shows it.
    void renderFrame();
    // Draws the present frame into frame_; false when it is the one drawn last.
    bool drawFrame();
    void announceDevice();
    // Makes the OpenGL device the first time it is chosen; false, with a line in the engine
    // messages, when it cannot start.
    bool startOpenGL();
    // Back to software when the OpenGL device failed on the frame just drawn.
    void checkOpenGL();
    // The size of the frame in the screen's pixels.
    QSize framePixels() const;

    std::unique_ptr<lumvex::Engine> engine_;
    std::unique_ptr<lumvex::Image> target_;
    lumvex::PoseRecord pose_;
    QImage frame_;
    bool redrawQueued_ = false; // a frame for a new pixel ratio is on its way
    QTimer frameTimer_;
    double framePeriod_ = 1.0 / 60; // the screen's, in seconds
    double nextFrameAt_ = 0;        // when the next frame is due, on the steady clock in seconds
    QElapsedTimer sinceStart_;
    std::function<double()> clock_;
    std::map<std::int32_t, std::unique_ptr<ActorWords>> words_;
    std::uint64_t wordsVersion_ = 0;
    int framesDrawn_ = 0;
    double lastStep_ = -1; // clock reading at the last FrameStep; negative: none since StartRender
    std::int32_t windowHandle_ = 0;
    int stopRenderCalls_ = 0;
    bool softwareMode_ = false;
    bool softwareDoubled_ = false;
    bool openGL_ = false;
    std::function<std::unique_ptr<lumvex::FrameDevice>(std::string& why)> makeOpenGL_;
    bool softwareMouse_ = false;
    bool activateWeapon_ = false;
};
