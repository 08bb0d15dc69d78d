// The frame hook against a view that records every call, and the key state on its own.
#include <framehook.h>
#include <keystate.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QtTest>

#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// Records the calls in order, as text, and the flags' last values.
struct RecordingView {
    // Setters, actor calls and, in one test, the key queries all append here, so a single list
    // shows how they interleave.
    std::vector<std::string> calls;
    // Keyed by name, so its size is the number of different flags written, however often each was
    // set.
    std::map<std::string, bool> flags;

    void flag(const char* name, bool on)
    {
        flags[name] = on;
        calls.push_back(std::string(name) + (on ? "=1" : "=0"));
    }
    void setMove_forward(bool on) { flag("move_forward", on); }
    void setMove_backward(bool on) { flag("move_backward", on); }
    void setSpin_left(bool on) { flag("spin_left", on); }
    void setSpin_right(bool on) { flag("spin_right", on); }
    void setLook_up(bool on) { flag("look_up", on); }
    void setLook_down(bool on) { flag("look_down", on); }
    void setStrafe_left(bool on) { flag("strafe_left", on); }
    void setStrafe_right(bool on) { flag("strafe_right", on); }
    void setJump_up(bool on) { flag("jump_up", on); }
    // std::to_string prints a float with six decimals, so 12.5 is recorded as "12.500000";
    // expected texts must be spelled that way.
    void SetActorPosition(std::int32_t actor, float x, float y, float z)
    {
        calls.push_back("position " + std::to_string(actor) + " " + std::to_string(x) + " " + std::to_string(y) + " "
                        + std::to_string(z));
    }
    void SetActorAngle(std::int32_t actor, std::int32_t angle)
    {
        calls.push_back("angle " + std::to_string(actor) + " " + std::to_string(angle));
    }
    void FrameStep() { calls.push_back("FrameStep"); }
};

} // namespace

// Each test runs the hook once with a fake key query and a pose slot, then inspects what the
// RecordingView noted; the last tests drive KeyState alone with Qt key events. Qt Test calls the
// private slots in turn, and a slot named with _data fills the rows for the test of the same name.
class TestFrameHook : public QObject {
    Q_OBJECT

private slots:
    void queriesAndWritesAlternateInTableOrder();
    void keyStateDecidesEachFlag_data();
    void keyStateDecidesEachFlag();
    void pendingPoseIsAppliedOnceThenFrameStep();
    void noPendingPoseStillSteps();
    void coordinatesAreRoundedToSingle();
    void poseBeyondSingleRangeIsDropped_data();
    void poseBeyondSingleRangeIsDropped();
    void keyPressedAndReleasedBetweenQueriesIsActiveOnce();
    void keypadDigitsAndLettersMapToTheirKeys_data();
    void keypadDigitsAndLettersMapToTheirKeys();
    void releaseAllForgetsHeldKeys();
};

// Compares the whole call list, so a changed order, an extra call or a flag that is written only
// when on would fail.
void TestFrameHook::queriesAndWritesAlternateInTableOrder()
{
    RecordingView view;
    std::vector<std::string> order;
    bool pending = false;
    RunFrameHook(view,
                 [&](std::int32_t vk) {
                     order.push_back("query " + std::to_string(vk));
                     // The query goes into the view's own list, between the setter calls; two
                     // separate lists could not show that each flag is written before the next key
                     // is asked for.
                     view.calls.push_back(order.back());
                     return 0;
                 },
                 PartnerPoseSlot{pending, 1, {0, 0, 0, 0}});
    // Nine pairs of query and write, with the key codes in decimal, then the step. With no pose
    // pending, nothing may stand between the last flag and FrameStep.
    const std::vector<std::string> expected = {
        "query 38", "move_forward=0", "query 40", "move_backward=0", "query 37", "spin_left=0",
        "query 39", "spin_right=0", "query 33", "look_up=0", "query 34", "look_down=0",
        "query 97", "strafe_left=0", "query 99", "strafe_right=0", "query 88", "jump_up=0", "FrameStep"};
    QCOMPARE(view.calls, expected);
}

void TestFrameHook::keyStateDecidesEachFlag_data()
{
    QTest::addColumn<int>("virtualKey");
    QTest::addColumn<int>("keyState");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<bool>("on");
    QTest::newRow("up down now") << VK_UP << int(KeyState::DownNow) << "move_forward" << true;
    // The value 1 has only the low bit set: the key is up again but was pressed since the last
    // query, and a short tap must still move the actor.
    QTest::newRow("up pressed since last query only") << VK_UP << 1 << "move_forward" << true;
    QTest::newRow("up neither") << VK_UP << 0 << "move_forward" << false;
    // 0x40 is neither of the two bits KeyState reports. The row pins the rule that a flag is on
    // for any value other than zero.
    QTest::newRow("any other bit counts") << VK_DOWN << 0x40 << "move_backward" << true;
    QTest::newRow("left") << VK_LEFT << 1 << "spin_left" << true;
    QTest::newRow("right") << VK_RIGHT << 1 << "spin_right" << true;
    QTest::newRow("page up") << VK_PRIOR << 1 << "look_up" << true;
    QTest::newRow("page down") << VK_NEXT << 1 << "look_down" << true;
    QTest::newRow("keypad 1") << VK_NUMPAD1 << 1 << "strafe_left" << true;
    QTest::newRow("keypad 3") << VK_NUMPAD3 << 1 << "strafe_right" << true;
    QTest::newRow("x") << VK_X << 1 << "jump_up" << true;
}

void TestFrameHook::keyStateDecidesEachFlag()
{
    QFETCH(int, virtualKey);
    QFETCH(int, keyState);
    QFETCH(QString, flag);
    QFETCH(bool, on);
    RecordingView view;
    bool pending = false;
    // Only the row's key answers with its state; all other queries get 0.
    RunFrameHook(view, [&](std::int32_t vk) { return vk == virtualKey ? keyState : 0; },
                 PartnerPoseSlot{pending, 1, {0, 0, 0, 0}});
    // The hook must write all nine flags on each run, the ones that are off included, or a
    // released key would leave its flag on.
    QCOMPARE(view.flags.size(), std::size_t(9));
    // Flags other than the row's must be false, which catches a key that drives two flags or the
    // wrong one.
    for (const auto& [name, value] : view.flags)
        QCOMPARE(value, name == flag.toStdString() ? on : false);
}

void TestFrameHook::pendingPoseIsAppliedOnceThenFrameStep()
{
    RecordingView view;
    bool pending = true;
    // The slot refers to the local `pending`, which is how the hook can clear it for the caller.
    RunFrameHook(view, [](std::int32_t) { return 0; }, PartnerPoseSlot{pending, 3, {12.5, -4.25, 7.5f, 135}});
    QVERIFY(!pending);
    // The flag writes come first, so the last three calls are position, angle and step: the pose
    // has to be in place before the frame advances.
    const std::vector<std::string> tail(view.calls.end() - 3, view.calls.end());
    QCOMPARE(tail, (std::vector<std::string>{"position 3 12.500000 -4.250000 7.500000", "angle 3 135", "FrameStep"}));
}

void TestFrameHook::noPendingPoseStillSteps()
{
    RecordingView view;
    bool pending = false;
    // The slot holds a complete pose, but the flag alone decides: with `pending` false none of
    // these numbers may reach the view.
    RunFrameHook(view, [](std::int32_t) { return 0; }, PartnerPoseSlot{pending, 3, {1, 2, 3, 4}});
    // rfind with start 0 can match only at the beginning, so this tests for a prefix.
    for (const std::string& call : view.calls)
        QVERIFY(call.rfind("position", 0) != 0 && call.rfind("angle", 0) != 0);
    QCOMPARE(view.calls.back(), std::string("FrameStep"));
}

void TestFrameHook::coordinatesAreRoundedToSingle()
{
    struct Capture : RecordingView {
        float x = 0, y = 0;
        // Hides the base's function, which is not virtual, and keeps the raw floats, since the
        // recorded text with six decimals would lose the last bits.
        void SetActorPosition(std::int32_t, float px, float py, float) { x = px, y = py; }
    } view;
    bool pending = true;
    // Neither is a single. The nearest single to 0.1 lies above it, one step from the one
    // below; 16777219 lies halfway between two singles and goes to the even one, upwards.
    // Compared bit for bit: QCOMPARE on floats would let a step either way pass.
    const double x = 0.1, y = 16777219.0;
    RunFrameHook(view, [](std::int32_t) { return 0; }, PartnerPoseSlot{pending, 1, {x, y, 0, 0}});
    QCOMPARE(std::bit_cast<std::uint32_t>(view.x), std::bit_cast<std::uint32_t>(0.1f));
    QCOMPARE(std::bit_cast<std::uint32_t>(view.y), std::bit_cast<std::uint32_t>(16777220.0f));
}

void TestFrameHook::poseBeyondSingleRangeIsDropped_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    // The largest finite single is about 3.4e38, so 1e39 has no finite single value although it is
    // an ordinary double.
    QTest::newRow("x too large") << 1e39 << 0.0;
    // "Too small" means far below the lowest negative single, not close to zero.
    QTest::newRow("y too small") << 0.0 << -1e300;
    QTest::newRow("x infinite") << std::numeric_limits<double>::infinity() << 0.0;
    QTest::newRow("y not a number") << 0.0 << std::numeric_limits<double>::quiet_NaN();
}

void TestFrameHook::poseBeyondSingleRangeIsDropped()
{
    QFETCH(double, x);
    QFETCH(double, y);
    RecordingView view;
    bool pending = true;
    RunFrameHook(view, [](std::int32_t) { return 0; }, PartnerPoseSlot{pending, 1, {x, y, 0, 90}});
    // A dropped pose still counts as consumed; otherwise the same bad pose would come up again on
    // every frame.
    QVERIFY(!pending);
    // The angle of 90 is valid in itself, yet it must be dropped with the position, so the actor
    // never gets half a pose.
    for (const std::string& call : view.calls)
        QVERIFY(call.rfind("position", 0) != 0 && call.rfind("angle", 0) != 0);
    QCOMPARE(view.calls.back(), std::string("FrameStep"));
}

void TestFrameHook::keyPressedAndReleasedBetweenQueriesIsActiveOnce()
{
    // The values as the system's key query gives them: the high bit of a 16-bit state, widened
    // with its sign, for "down now"; the low bit for "pressed since the last query".
    constexpr std::int32_t downNow = std::int32_t(0xFFFF8000u);
    constexpr std::int32_t pressedSinceQuery = 1;
    // Nothing hands the events to `keys`; it has to notice those sent to `target` by itself, so it
    // is created before the first key press.
    KeyState keys;
    QLineEdit target;
    QTest::keyPress(&target, Qt::Key_Left);
    QTest::keyRelease(&target, Qt::Key_Left);
    // Reading consumes the low bit: the first query after the tap returns 1, the next one 0.
    QCOMPARE(keys.GetAsyncKeyState(VK_LEFT), pressedSinceQuery);
    QCOMPARE(keys.GetAsyncKeyState(VK_LEFT), 0);

    QTest::keyPress(&target, Qt::Key_Left);
    // Both bits are set on the first query of a held key. The second query has used up the press
    // and reports only that the key is down.
    QCOMPARE(keys.GetAsyncKeyState(VK_LEFT), downNow | pressedSinceQuery);
    QCOMPARE(keys.GetAsyncKeyState(VK_LEFT), downNow);
    // Auto-repeat keeps the key down without new presses.
    QKeyEvent repeatUp(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(&target, &repeatUp);
    QCOMPARE(keys.GetAsyncKeyState(VK_LEFT), downNow);
    // A real release clears the down bit, and since the press was already read, nothing is left to
    // report.
    QTest::keyRelease(&target, Qt::Key_Left);
    QCOMPARE(keys.GetAsyncKeyState(VK_LEFT), 0);
}

void TestFrameHook::keypadDigitsAndLettersMapToTheirKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("virtualKey");
    QTest::newRow("keypad 1") << int(Qt::Key_1) << int(Qt::KeypadModifier) << VK_NUMPAD1;
    // Without num lock the keypad's 1 arrives as End, and only the keypad modifier tells it from
    // the separate End key.
    QTest::newRow("keypad 1 without num lock") << int(Qt::Key_End) << int(Qt::KeypadModifier) << VK_NUMPAD1;
    QTest::newRow("keypad 3") << int(Qt::Key_3) << int(Qt::KeypadModifier) << VK_NUMPAD3;
    // -1 is the answer for a key that has no virtual key here.
    QTest::newRow("digit 1 is no keypad key") << int(Qt::Key_1) << 0 << -1;
    // Qt reports the same Key_X with and without Shift, so both rows must give VK_X.
    QTest::newRow("capital X") << int(Qt::Key_X) << int(Qt::ShiftModifier) << VK_X;
    QTest::newRow("small x") << int(Qt::Key_X) << 0 << VK_X;
    QTest::newRow("keypad 3 without num lock") << int(Qt::Key_PageDown) << int(Qt::KeypadModifier) << VK_NUMPAD3;
    // The same Qt key as in the row above; without the keypad modifier it looks down instead of
    // strafing.
    QTest::newRow("page down") << int(Qt::Key_PageDown) << 0 << VK_NEXT;
    QTest::newRow("an unknown key") << int(Qt::Key_A) << 0 << -1;
}

void TestFrameHook::keypadDigitsAndLettersMapToTheirKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, virtualKey);
    // The event carries no text, so the mapping can rest only on key and modifiers.
    const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(KeyState::virtualKeyOf(event), virtualKey);
}

void TestFrameHook::releaseAllForgetsHeldKeys()
{
    KeyState keys;
    QLineEdit target;
    QTest::keyPress(&target, Qt::Key_Up);
    // No release event is sent. The query after it must give 0, so the unread press is forgotten
    // along with the down state.
    keys.releaseAll();
    QCOMPARE(keys.GetAsyncKeyState(VK_UP), 0);
    // Codes outside the range of virtual keys, below and above, must answer 0 like a key that is
    // up.
    QCOMPARE(keys.GetAsyncKeyState(-5), 0);
    QCOMPARE(keys.GetAsyncKeyState(100000), 0);
}

// QTEST_MAIN sets up the application object that the QLineEdit widgets need.
QTEST_MAIN(TestFrameHook)
#include "tst_framehook.moc"
