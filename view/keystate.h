// Which keys are down, for the whole application, whatever control has the focus.
//
// Installed as an application-wide event filter. For every key it records "down now" and
// "pressed since the last query"; GetAsyncKeyState reports both the way the frame hook reads
// them, and clears the second. When the application loses the focus every held key counts as
// released, so the viewer never walks on by itself.
#pragma once

#include <QObject>

#include <array>
#include <cstdint>

class QKeyEvent;

class KeyState : public QObject {
    Q_OBJECT

public:
    static constexpr std::int32_t DownNow = std::int32_t(0xFFFF8000u); // the high bit of a 16-bit state, widened
    static constexpr std::int32_t PressedSinceQuery = 1;

    // Starts watching the application's key events (qApp must exist).
    explicit KeyState(QObject* parent = nullptr);
    ~KeyState() override;

    // DownNow and/or PressedSinceQuery for a virtual-key code; 0 when neither holds.
    std::int32_t GetAsyncKeyState(std::int32_t virtualKey);

    // Marks every key released and forgets presses, as when the focus leaves the application.
    void releaseAll();

    // The virtual-key code of a key event, or -1 for keys the program does not know.
    static std::int32_t virtualKeyOf(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::array<bool, 256> down_{};
    std::array<bool, 256> pressed_{};
};
