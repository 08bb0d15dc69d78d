// The per-frame hook: keys to movement flags, the partner's pending pose to the avatar, then a
// frame step. Written over any view type with the movement setters, SetActorPosition,
// SetActorAngle and FrameStep, so that it runs against the real view and against a recorder.
#pragma once

#include "virtualkeys.h"

#include <partnerpose.h>
#include <wirenumbers.h>

#include <array>
#include <cstdint>
#include <optional>

enum class MovementFlag { move_forward, move_backward, spin_left, spin_right, look_up, look_down, strafe_left, strafe_right, jump_up };

struct KeyTableRow {
    std::int32_t virtualKey;
    MovementFlag flag;
};

// Queried and written in this order on every frame.
inline constexpr std::array<KeyTableRow, 9> KeyTable{{
    {VK_UP, MovementFlag::move_forward},
    {VK_DOWN, MovementFlag::move_backward},
    {VK_LEFT, MovementFlag::spin_left},
    {VK_RIGHT, MovementFlag::spin_right},
    {VK_PRIOR, MovementFlag::look_up},
    {VK_NEXT, MovementFlag::look_down},
    {VK_NUMPAD1, MovementFlag::strafe_left},
    {VK_NUMPAD3, MovementFlag::strafe_right},
    {VK_X, MovementFlag::jump_up},
}};

template <class View>
void WriteMovementFlag(View& view, MovementFlag flag, bool on)
{
    switch (flag) {
    case MovementFlag::move_forward: view.setMove_forward(on); break;
    case MovementFlag::move_backward: view.setMove_backward(on); break;
    case MovementFlag::spin_left: view.setSpin_left(on); break;
    case MovementFlag::spin_right: view.setSpin_right(on); break;
    case MovementFlag::look_up: view.setLook_up(on); break;
    case MovementFlag::look_down: view.setLook_down(on); break;
    case MovementFlag::strafe_left: view.setStrafe_left(on); break;
    case MovementFlag::strafe_right: view.setStrafe_right(on); break;
    case MovementFlag::jump_up: view.setJump_up(on); break;
    }
}

// The partner's pose as the receiver stored it, with the flag that says it is not yet applied.
struct PartnerPoseSlot {
    bool& pending;
    std::int32_t actor;
    PartnerPose pose;
};

// `query(virtualKey)` returns the key's state; any nonzero state means active.
//
// X and Y arrive in double precision and are rounded to single precision here. A pose whose X or
// Y lies beyond the single-precision range (or is not a number) cannot be placed; it is dropped
// whole: the avatar keeps its placement and the pending flag is lowered all the same.
template <class View, class KeyQuery>
void RunFrameHook(View& view, KeyQuery&& query, PartnerPoseSlot slot)
{
    for (const KeyTableRow& row : KeyTable) {
        const std::int32_t keyState = query(row.virtualKey);
        WriteMovementFlag(view, row.flag, keyState != 0);
    }
    if (slot.pending) {
        const std::optional<float> x = NarrowToSingle(slot.pose.x);
        const std::optional<float> y = NarrowToSingle(slot.pose.y);
        if (x && y) {
            view.SetActorPosition(slot.actor, *x, *y, slot.pose.z);
            view.SetActorAngle(slot.actor, slot.pose.angle);
        }
        slot.pending = false;
    }
    view.FrameStep();
}
