// Start Render, Stop Render, Change Dev., the engine switches, the engine message list, the tab
// rule, and the keys reaching the view's movement flags through the real window.
#include <boxtext.h>
#include <frmmain.h>
#include <keystate.h>
#include <lumvex/lumvex.h>
#include <lumvex/testing.h>
#include <lumvex/poserecord.h>

#include <QtTest>

#include <cmath>
#include <cstring>
#include <map>

namespace {

// Drives a real frmMain with mouse clicks, key events and direct calls, then checks what arrives
// in its Lumvex view, its buttons and its message list. Input enters at the widgets, and the
// window's Lumvex_OnBeforeAuto hook turns held keys into the view's movement flags. Most key tests
// call that hook by hand in place of a frame; the last test lets the view's own loop run. Where
// walking is measured, the view's clock is replaced by a local number that moves on by 1/60 for
// each call, so the result does not hang on the machine's speed. Each test and each data row gets
// a new window.
struct Switches {
    bool bilinear, bobbing, fog, lightmaps, lowres, weapon;
    bool operator==(const Switches&) const = default;
};

// The values are matched to the fields by position alone. All six are bool, so two of them swapped
// would still compile and would quietly compare the wrong switches.
Switches switchesOf(const Lumvex& view)
{
    return {view.Bilinearfilter(), view.Bobbing(), view.Fog(), view.Lightmaps(), view.lowresmips(), view.showweapon()};
}

// Keeps the list's order from top to bottom: index 0 is the top line, and mid(n) gives what was
// appended after the first n lines.
QStringList lines(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

} // namespace

// Lets a Switches value travel through the test table's columns. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Switches)

class TestRenderControl : public QObject {
    Q_OBJECT

private slots:
    // Runs before each data row as well as before each plain test, so no row sees the switches or
    // list lines of the one before. The wait lets the clicks and keys that follow meet a window
    // that is really on the screen.
    void init()
    {
        window = std::make_unique<frmMain>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup() { window.reset(); }

    void startRenderSendsTheSwitchesAsShown();
    void aSwitchReachesTheViewAtOnce_data();
    void aSwitchReachesTheViewAtOnce();
    void bobbingSwaysTheWalkingView_data();
    void bobbingSwaysTheWalkingView();
    void eachStartAddsOneRenderingLineBelowItsDeviceLine();
    void stopAndChangeDeviceKeepTheButtonsConsistent();
    void hitsGoToTheTop();
    void leavingChatStopsRendering_data();
    void leavingChatStopsRendering();
    void arrowKeysOnTheTabStripDoNotLeaveChat();
    void realKeyEventsDriveTheFlags();
    void aKeyReleasedBeforeTheFrameCountsOnce();
    void losingTheFocusReleasesHeldKeys();
    void holdingUpWhileRenderingMovesTheViewer();
    void theFrameLoopRunsUntilStopped();

private:
    std::unique_ptr<frmMain> window;
};

void TestRenderControl::startRenderSendsTheSwitchesAsShown()
{
    // Before the first start the view holds its own initial values.
    QCOMPARE(switchesOf(*window->Lumvex), (Switches{true, true, true, true, false, false}));
    // Whatever the view holds, Start Render sends what the boxes show.
    window->Lumvex->setBilinearfilter(false);
    // The view holds true here already; it is written out so that all six values are the opposite
    // of what the boxes show. A switch that Start Render failed to send would then keep its wrong
    // value and break the comparison below.
    window->Lumvex->setBobbing(true);
    window->Lumvex->setFog(false);
    window->Lumvex->setLightmaps(false);
    window->Lumvex->setLowresmips(true);
    window->Lumvex->setShowweapon(true);
    QTest::mouseClick(window->cmdStartRender, Qt::LeftButton);
    QCOMPARE(switchesOf(*window->Lumvex), (Switches{true, false, true, true, false, false}));
    QVERIFY(window->Lumvex->isRendering());
    QVERIFY(!window->cmdStartRender->isEnabled());
    QVERIFY(window->cmdStopRender->isEnabled());
    QVERIFY(window->cmdChangeDevice->isEnabled());
}

// The box is given by name and not by pointer, because QtTest calls a _data function before
// init(), when there is no window to take a pointer from. Each expected value is the view's
// initial set with one switch turned over.
void TestRenderControl::aSwitchReachesTheViewAtOnce_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("state");
    QTest::addColumn<Switches>("expected");
    // Bobbing starts on in the view and off in its box: what its box does shows only in a walk
    // (bobbingSwaysTheWalkingView).
    QTest::newRow("bilinear off") << "Check1" << int(Qt::Unchecked) << Switches{false, true, true, true, false, false};
    QTest::newRow("fog off") << "Check3" << int(Qt::Unchecked) << Switches{true, true, false, true, false, false};
    QTest::newRow("lightmaps off") << "Check4" << int(Qt::Unchecked) << Switches{true, true, true, false, false, false};
    QTest::newRow("low-res mips on") << "Check5" << int(Qt::Checked) << Switches{true, true, true, true, true, false};
    QTest::newRow("weapon on") << "Check6" << int(Qt::Checked) << Switches{true, true, true, true, false, true};
    QTest::newRow("grayed fog sends False") << "Check3" << int(Qt::PartiallyChecked)
                                            << Switches{true, true, false, true, false, false};
    // The view begins with bobbing true while the box is unchecked, so a False sent by the grayed
    // box shows as a change here, which a True would not.
    QTest::newRow("grayed bobbing sends False") << "Check2" << int(Qt::PartiallyChecked)
                                                << Switches{true, false, true, true, false, false};
}

void TestRenderControl::aSwitchReachesTheViewAtOnce()
{
    QFETCH(QString, box);
    QFETCH(int, state);
    QFETCH(Switches, expected);
    const std::map<QString, QCheckBox*> boxes = {{"Check1", window->Check1}, {"Check2", window->Check2},
                                                 {"Check3", window->Check3}, {"Check4", window->Check4},
                                                 {"Check5", window->Check5}, {"Check6", window->Check6}};
    // at() throws for a name missing from the map, so a misspelt row stops here and never reaches
    // a null box.
    QCheckBox* check = boxes.at(box);
    check->setTristate(state == Qt::PartiallyChecked);
    check->setCheckState(Qt::CheckState(state));
    // Stopped: the view has it already, without a Start Render.
    QCOMPARE(switchesOf(*window->Lumvex), expected);
    QVERIFY(!window->Lumvex->isRendering());
}

void TestRenderControl::bobbingSwaysTheWalkingView_data()
{
    QTest::addColumn<bool>("startFirst");   // Start Render before the box is set
    QTest::addColumn<QList<int>>("states"); // the bobbing box's states, set in turn
    QTest::addColumn<bool>("bobbing");
    QTest::newRow("checked while stopped") << false << QList<int>{Qt::Checked} << true;
    QTest::newRow("checked while rendering") << true << QList<int>{Qt::Checked} << true;
    // With no states to set, only Start Render can turn bobbing off: the view begins with true,
    // the box is unchecked, and the start sends that.
    QTest::newRow("left unchecked at Start Render") << true << QList<int>{} << false;
    QTest::newRow("checked, then unchecked") << false << QList<int>{Qt::Checked, Qt::Unchecked} << false;
    QTest::newRow("grayed") << false << QList<int>{Qt::PartiallyChecked} << false;
}

// What the bobbing box does, seen in the view's picture: after a walk through the window's own
// frame hook, the picture is the view's drawing of that very moment with bobbing on, or off.
void TestRenderControl::bobbingSwaysTheWalkingView()
{
    QFETCH(bool, startFirst);
    QFETCH(QList<int>, states);
    QFETCH(bool, bobbing);
    double now = 0;
    // Time moves only where this test adds to now, which makes the walk repeatable and lets one
    // moment be drawn more than once.
    window->Lumvex->setClock([&now] { return now; });
    if (startFirst)
        QTest::mouseClick(window->cmdStartRender, Qt::LeftButton);
    for (int state : states) {
        window->Check2->setTristate(state == Qt::PartiallyChecked);
        window->Check2->setCheckState(Qt::CheckState(state));
    }

    // Copies the pose out of the view's memory, so that start keeps its values while later frames
    // move the viewer. Only x and z are taken, because the walk is measured over the ground and a
    // change in height must not count.
    const auto feet = [this] {
        lumvex::PoseRecord pose;
        std::memcpy(&pose, reinterpret_cast<const void*>(window->Lumvex->GetPoseAddress()), sizeof pose);
        return QPointF(pose.x, pose.z);
    };
    const QPointF start = feet();
    // The key stays down over all the frames below. Each call of the hook finds it held and keeps
    // the viewer walking.
    QTest::keyPress(window->txtIn, Qt::Key_Up);
    for (int frame = 0; frame < 20; ++frame) { // a third of a second: mid-stride, away from a rest
        now += 1.0 / 60;
        window->Lumvex_OnBeforeAuto(frame);
    }
    QTest::keyRelease(window->txtIn, Qt::Key_Up);
    const QPointF walked = feet() - start;
    QVERIFY2(std::hypot(walked.x(), walked.y()) > 10.0, "the viewer walked");
    // copy() gives the picture pixels of its own, so the two drawings made below cannot alter it.
    const QImage shown = lumvex::Testing::lastFrame(*window->Lumvex).copy();

    // The same moment drawn again: the clock stands still, so the viewer stays in mid-stride.
    const auto drawnWith = [this](bool on) {
        // Sets the switch on the view directly, past the box, so these two pictures are references
        // that do not depend on the code under test.
        window->Lumvex->setBobbing(on);
        window->Lumvex->FrameStep();
        return lumvex::Testing::lastFrame(*window->Lumvex).copy();
    };
    const QImage withBobbing = drawnWith(true);
    const QImage withoutBobbing = drawnWith(false);
    // Guards the two comparisons below: were the two references alike, the shown picture would
    // match both and tell nothing about the box.
    QVERIFY2(withBobbing != withoutBobbing, "in mid-stride, bobbing moves the eyes");
    // Together these two lines demand that the picture equals one reference and differs from the
    // other. For "grayed", bobbing is false, so it must differ from withBobbing and equal
    // withoutBobbing.
    QCOMPARE(shown == withBobbing, bobbing);
    QCOMPARE(shown == withoutBobbing, !bobbing);
}

void TestRenderControl::eachStartAddsOneRenderingLineBelowItsDeviceLine()
{
    // Lines that the window wrote while it was built are left out by counting them first. Start,
    // stop, start must then append exactly four lines: two for each start and none for the stop.
    const int before = window->List1->count();
    QTest::mouseClick(window->cmdStartRender, Qt::LeftButton);
    QTest::mouseClick(window->cmdStopRender, Qt::LeftButton);
    QTest::mouseClick(window->cmdStartRender, Qt::LeftButton);
    const QStringList added = lines(window->List1).mid(before);
    QCOMPARE(added.count("Rendering"), 2);
    // What the view says while it starts stands above that start's "Rendering" line.
    QCOMPARE(added.size(), 4);
    QVERIFY(added[0].startsWith("Device:"));
    QCOMPARE(added[1], QString("Rendering"));
    QVERIFY(added[2].startsWith("Device:"));
    QCOMPARE(added[3], QString("Rendering"));
}

void TestRenderControl::stopAndChangeDeviceKeepTheButtonsConsistent()
{
    QTest::mouseClick(window->cmdStartRender, Qt::LeftButton);
    // Counted after the start, so that the start's own "Rendering" line is not mistaken for one
    // written by the device change or the stop.
    const int before = window->List1->count();
    QTest::mouseClick(window->cmdChangeDevice, Qt::LeftButton);
    // Softwaredoubled() shows that the click changed the device; the next line shows that the
    // change did not end the rendering.
    QVERIFY(window->Lumvex->Softwaredoubled());
    QVERIFY(window->Lumvex->isRendering());
    QTest::mouseClick(window->cmdStopRender, Qt::LeftButton);
    QVERIFY(!window->Lumvex->isRendering());
    QVERIFY(window->cmdStartRender->isEnabled());
    QVERIFY(!window->cmdStopRender->isEnabled());
    QVERIFY(!window->cmdChangeDevice->isEnabled());
    // Stop Render adds no line; the device change only the view's own.
    QCOMPARE(lines(window->List1).mid(before).count("Rendering"), 0);
}

void TestRenderControl::hitsGoToTheTop()
{
    // The view's signals are emitted by hand, so no scene is needed. Hits and messages alternate:
    // a hit goes in at index 0, a message at the end, which leaves both hits above "first" and
    // "second". The actor's number does not appear in the line.
    emit window->Lumvex->OnEngineInfo("first");
    emit window->Lumvex->OnActorHit(1);
    emit window->Lumvex->OnEngineInfo("second");
    emit window->Lumvex->OnActorHit(7);
    const QStringList all = lines(window->List1);
    QCOMPARE(all.value(0), QString("Hit an actor"));
    QCOMPARE(all.value(1), QString("Hit an actor"));
    QCOMPARE(all.indexOf("first") < all.indexOf("second"), true);
    QCOMPARE(all.last(), QString("second"));
}

// Index 0 is "Chat" and 1 is the setup tab. Only going from 0 to 1 may stop the rendering; a start
// made on the setup tab has to survive the way back to chat.
void TestRenderControl::leavingChatStopsRendering_data()
{
    QTest::addColumn<bool>("rendering");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("renderingAfter");
    QTest::newRow("chat to setup while rendering") << true << 0 << 1 << false;
    QTest::newRow("chat to setup while stopped") << false << 0 << 1 << false;
    QTest::newRow("setup to chat while rendering") << true << 1 << 0 << true;
}

void TestRenderControl::leavingChatStopsRendering()
{
    QFETCH(bool, rendering);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, renderingAfter);
    // Must come before the start: with from = 1 this itself leaves "Chat", which would stop a
    // rendering already begun.
    window->SSTab1->setCurrentIndex(from);
    if (rendering)
        window->cmdStartRender_Click();
    // Taken after the set-up steps, so only stops caused by the click on the tab are counted.
    const int stopsBefore = window->Lumvex->stopRenderCalls();
    const QRect tab = window->SSTab1->tabBar()->tabRect(to);
    QTest::mouseClick(window->SSTab1->tabBar(), Qt::LeftButton, {}, tab.center());
    QCOMPARE(window->SSTab1->currentIndex(), to);
    QCOMPARE(window->Lumvex->isRendering(), renderingAfter);
    QCOMPARE(window->cmdStartRender->isEnabled(), !renderingAfter);
    // Asks for one stop exactly when leaving chat ended a rendering. The three rows give 1, 0 and
    // 0, so leaving while already stopped must not call it again.
    QCOMPARE(window->Lumvex->stopRenderCalls() - stopsBefore, rendering && !renderingAfter ? 1 : 0);
}

void TestRenderControl::arrowKeysOnTheTabStripDoNotLeaveChat()
{
    window->cmdStartRender_Click();
    QTabBar* strip = window->SSTab1->tabBar();
    strip->setFocus();
    // Right followed by Left could end on tab 0 again after a short visit to tab 1. The index
    // alone would not show that, but the rendering would have been stopped, so it is checked too.
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Down, Qt::Key_Up})
        QTest::keyClick(strip, key);
    QCOMPARE(window->SSTab1->currentIndex(), 0);
    QVERIFY(window->Lumvex->isRendering());
    // Keyboard users switch tabs with Ctrl+Tab; leaving "Chat" that way stops rendering too.
    QTest::keyClick(strip, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(window->SSTab1->currentIndex(), 1);
    QVERIFY(!window->Lumvex->isRendering());
}

void TestRenderControl::realKeyEventsDriveTheFlags()
{
    window->Check1->setFocus(); // the keys act whatever control has the focus
    window->SSTab1->setCurrentIndex(0);
    window->txtIn->setFocus();
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);

    // A frame with no key down comes first, to show that the flags set further on come from the
    // presses.
    window->Lumvex_OnBeforeAuto(0);
    QVERIFY(!window->Lumvex->move_forward());

    QTest::keyPress(focus, Qt::Key_Up);
    QTest::keyPress(focus, Qt::Key_Down);
    QTest::keyPress(focus, Qt::Key_X);
    // The keypad modifier makes this the 1 of the number pad, which strafes left. No key is
    // released yet, so the next frame sees all four held together.
    QTest::keyPress(focus, Qt::Key_1, Qt::KeypadModifier);
    window->Lumvex_OnBeforeAuto(0);
    QVERIFY(window->Lumvex->move_forward());
    QVERIFY(window->Lumvex->move_backward()); // both held: both True, the view decides
    QVERIFY(window->Lumvex->jump_up());
    QVERIFY(window->Lumvex->strafe_left());
    // Neither of these has a key down, so a press must not spill over into the flags of other
    // movements.
    QVERIFY(!window->Lumvex->strafe_right());
    QVERIFY(!window->Lumvex->spin_left());

    QTest::keyRelease(focus, Qt::Key_Up);
    QTest::keyRelease(focus, Qt::Key_Down);
    QTest::keyRelease(focus, Qt::Key_X);
    QTest::keyRelease(focus, Qt::Key_1, Qt::KeypadModifier);
    window->Lumvex_OnBeforeAuto(0);
    QVERIFY(!window->Lumvex->move_forward());
    QVERIFY(!window->Lumvex->move_backward());
    QVERIFY(!window->Lumvex->jump_up());
    QVERIFY(!window->Lumvex->strafe_left());
    // The typed x went into the box as well.
    QVERIFY(BoxText(*window->txtIn).contains("x"));
}

void TestRenderControl::aKeyReleasedBeforeTheFrameCountsOnce()
{
    QWidget* focus = window->txtIn;
    focus->setFocus();
    // Press and release both happen before any frame, so a hook that asked only which keys are
    // down now would miss the tap. It has to be kept for the first frame and be used up by it,
    // leaving nothing for the second.
    QTest::keyClick(focus, Qt::Key_PageUp);
    window->Lumvex_OnBeforeAuto(0);
    QVERIFY(window->Lumvex->look_up());
    window->Lumvex_OnBeforeAuto(0);
    QVERIFY(!window->Lumvex->look_up());
}

void TestRenderControl::losingTheFocusReleasesHeldKeys()
{
    QWidget* focus = window->txtIn;
    QTest::keyPress(focus, Qt::Key_Right);
    window->Lumvex_OnBeforeAuto(0);
    QVERIFY(window->Lumvex->spin_right());
    // No key release is sent in this test: a key let go while another program has the focus would
    // never be reported here. Losing the focus must therefore clear the held key by itself.
    QEvent deactivate(QEvent::ApplicationDeactivate);
    // sendEvent delivers at once and does not take the event over, so it may live on the stack and
    // has done its work before the next frame.
    QCoreApplication::sendEvent(qApp, &deactivate);
    window->Lumvex_OnBeforeAuto(0);
    QVERIFY(!window->Lumvex->spin_right());
}

void TestRenderControl::holdingUpWhileRenderingMovesTheViewer()
{
    double now = 0;
    window->Lumvex->setClock([&now] { return now; });
    // Despite its name this returns x and z, the first and third of the three floats at the start
    // of the pose; the height between them is left out.
    auto poseZ = [this] {
        float xyz[3];
        std::memcpy(xyz, reinterpret_cast<const void*>(window->Lumvex->GetPoseAddress()), sizeof xyz);
        return QPointF(xyz[0], xyz[2]);
    };
    window->cmdStartRender_Click();
    const QPointF start = poseZ();
    QTest::keyPress(window->txtIn, Qt::Key_Up);
    // 30 frames of 1/60 make the half second named below. The key is released only after the last
    // one.
    for (int frame = 0; frame < 30; ++frame) {
        now += 1.0 / 60;
        window->Lumvex_OnBeforeAuto(frame);
    }
    QTest::keyRelease(window->txtIn, Qt::Key_Up);
    const QPointF moved = poseZ() - start;
    QVERIFY2(std::hypot(moved.x(), moved.y()) > 10.0, "half a second of walking covers ground");
}

void TestRenderControl::theFrameLoopRunsUntilStopped()
{
    // The loop sets its timer again for each frame: it keeps going, shows as rendering while a
    // frame's handlers run, and a stop from inside one of them ends it.
    QList<bool> renderingDuringFrames;
    // The state is noted before the click, so the sixth entry is still true although that same
    // frame then stops the loop.
    connect(window->Lumvex, &Lumvex::OnBeforeAuto, this, [&] {
        renderingDuringFrames << window->Lumvex->isRendering();
        if (renderingDuringFrames.size() == 6)
            QTest::mouseClick(window->cmdStopRender, Qt::LeftButton);
    });
    QTest::mouseClick(window->cmdStartRender, Qt::LeftButton);
    // Runs the event loop, which the view's timer needs, until six frames have come; if they do
    // not come within 10 seconds, the test fails and does not hang.
    QTRY_COMPARE_WITH_TIMEOUT(renderingDuringFrames.size(), 6, 10000);
    QCOMPARE(renderingDuringFrames, QList<bool>(6, true));
    QVERIFY(!window->Lumvex->isRendering());
    QVERIFY(window->cmdStartRender->isEnabled());
}

QTEST_MAIN(TestRenderControl)
#include "tst_rendercontrol.moc"
