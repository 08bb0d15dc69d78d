#include "keystate.h"

#include "virtualkeys.h"

#include <QApplication>
#include <QKeyEvent>

KeyState::KeyState(QObject* parent)
    : QObject(parent)
{
    qApp->installEventFilter(this);
}

KeyState::~KeyState()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

std::int32_t KeyState::GetAsyncKeyState(std::int32_t virtualKey)
{
    if (virtualKey < 0 || virtualKey >= std::int32_t(down_.size()))
        return 0;
    const auto key = std::size_t(virtualKey);
    std::int32_t result = 0;
    if (down_[key])
        result |= DownNow;
    if (pressed_[key])
        result |= PressedSinceQuery;
    pressed_[key] = false;
    return result;
}

void KeyState::releaseAll()
{
    down_.fill(false);
    pressed_.fill(false);
}

std::int32_t KeyState::virtualKeyOf(const QKeyEvent& event)
{
    const bool keypad = event.modifiers() & Qt::KeypadModifier;
    switch (event.key()) {
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return keypad ? VK_NUMPAD3 : VK_NEXT;
    case Qt::Key_X: return VK_X;
    // Keypad 1 and 3 strafe with Num Lock on (digits) and off (then they send End and Page Down).
    case Qt::Key_1: return keypad ? VK_NUMPAD1 : -1;
    case Qt::Key_3: return keypad ? VK_NUMPAD3 : -1;
    case Qt::Key_End: return keypad ? VK_NUMPAD1 : -1;
    default: return -1;
    }
}

bool KeyState::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // A key event reaches the filter once for every object it is delivered or propagated to
        // (the window, the focus widget, its parents); recording it is the same each time.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat())
            break; // a held key stays down; repeats are neither releases nor new presses
        const std::int32_t vk = virtualKeyOf(*key);
        if (vk < 0)
            break;
        const auto index = std::size_t(vk);
        if (event->type() == QEvent::KeyPress) {
            down_[index] = true;
            pressed_[index] = true;
        } else {
            down_[index] = false;
        }
        break;
    }
    case QEvent::ApplicationDeactivate: // the focus went to another program
        releaseAll();
        break;
    default:
        break;
    }
    return false;
}
