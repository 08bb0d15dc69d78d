// Whether the partner is there, from when their messages arrive: a small state machine fed with
// arrival times by the window, on a clock the caller reads (tests drive it by hand).
//
//   waiting ──first message──▶ here ──nothing for a while──▶ silent ──message──▶ here
//                               │                                   ▲
//                               └──(partner sends no ticks)──▶ quiet┘
//
// "Refused" is reported by the socket (our datagram came back as port unreachable): it is the
// state while it is recent and the partner has not been heard yet, or is heard but cannot hear
// us; a partner who was here and has gone is silent, and the refusal only adds to the words.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

// Milliseconds on a steady clock, from any fixed origin.
using LinkClockMs = std::int64_t;

// The partner's rhythm: how far apart their timer ticks arrive. Only messages that change no
// text count (ticks, and ticks that carry the unchanged text again), so that a burst of
// keystrokes does not make the partner look faster than they tick.
class PartnerRhythm {
public:
    // Spacings beyond this are pauses, not a rhythm (the timer's longest interval is 65.5 s).
    static constexpr LinkClockMs LongestTick = 66000;

    void tickArrived(LinkClockMs now);
    void reset();
    // The usual spacing of the partner's ticks (the median of the last few), once two ticks
    // have been seen; a lost tick or a slow one among them does not move it.
    std::optional<LinkClockMs> tickInterval() const;
    // The latest spacing, so that a partner who slowed down is not taken for silent at once.
    std::optional<LinkClockMs> latestSpacing() const;

private:
    static constexpr int Kept = 7;
    std::optional<LinkClockMs> lastTick_;
    std::array<LinkClockMs, Kept> spacings_{};
    int count_ = 0; // spacings kept so far, at most Kept
    int next_ = 0;  // where the next spacing goes
};

enum class PresenceState {
    Offline, // not connected: nothing to say
    Waiting, // connected, nothing heard from the partner yet
    Here,    // the partner's messages arrive
    Silent,  // the partner ticks, but nothing has come for longer than their rhythm allows
    Quiet,   // the partner sends no ticks and has sent nothing for a while: not an alarm
    Refused, // the partner's host answers that nothing listens on the port we send to, and
             // either they have not been heard yet or they are heard but cannot hear us
};

class Presence {
public:
    // "Silent" comes after 1.5 ticks of the partner's rhythm, never sooner than this.
    static constexpr LinkClockMs SilentFloor = 1000;
    // A partner who sends no ticks stays "here" this long after each message.
    static constexpr LinkClockMs HereHold = 5000;
    // A refusal stays the news this long, unless the partner is heard from after it.
    static constexpr LinkClockMs RefusalHold = 2000;

    // Connected: waiting for the partner's first message.
    void start(LinkClockMs now);
    // Disconnected: nothing to say about the partner.
    void stop();
    // One message from the partner taken in; `changesText` when it showed a new text. True when
    // the partner has just arrived or come back (the first message, or the first after a
    // silence or a refusal): the partner then needs the whole text again.
    bool messageArrived(LinkClockMs now, bool changesText);
    // Our datagram to the partner came back: nothing listens on the port we send to.
    void refused(LinkClockMs now);

    PresenceState state(LinkClockMs now) const;
    // Time since the partner's last message; 0 before the first.
    LinkClockMs silentFor(LinkClockMs now) const;
    // True when the partner's messages arrive although ours are refused: they hear nothing
    // of us, most likely because we send to another port than they listen on.
    bool hearingPartner(LinkClockMs now) const;
    // True while a refusal is recent, whatever the state says (a silent partner's copy may no
    // longer listen at all).
    bool refusedRecently(LinkClockMs now) const;
    // The next moment at which state() or the whole seconds of silentFor() can change without
    // a new event, so that the window wakes only then; empty when only an event changes it.
    std::optional<LinkClockMs> nextChange(LinkClockMs now) const;
    // How long after the last message the partner counts as silent.
    LinkClockMs silentAfter() const;

    const PartnerRhythm& rhythm() const { return rhythm_; }

private:
    bool started_ = false;
    std::optional<LinkClockMs> lastMessage_;
    std::optional<LinkClockMs> lastRefusal_;
    PartnerRhythm rhythm_;

    bool refusalCurrent(LinkClockMs now) const;
};
