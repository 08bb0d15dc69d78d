/*
 * Works out whether the partner is there from the times their messages and refusals are noted. A
 * message that changed no text also feeds the rhythm, whose recent spacings set how long a gap may
 * last before the partner stops counting as here. No state is stored: each query derives it from
 * the last message, the last refusal and the time passed in, so all times must come from one
 * clock.
 */
#include "presence.h"

#include <algorithm>

void PartnerRhythm::tickArrived(LinkClockMs now)
{
    if (lastTick_) {
        const LinkClockMs spacing = now - *lastTick_;
        // A spacing outside this range is not recorded, yet the tick still becomes the start of
        // the next one, so a long pause costs one sample and leaves the rhythm as it was.
        if (spacing > 0 && spacing <= LongestTick) {
            spacings_[std::size_t(next_)] = spacing;
            next_ = (next_ + 1) % Kept;
            count_ = std::min(count_ + 1, Kept);
        }
    }
    lastTick_ = now;
}

void PartnerRhythm::reset()
{
    *this = PartnerRhythm();
}

std::optional<LinkClockMs> PartnerRhythm::tickInterval() const
{
    if (count_ == 0)
        return std::nullopt;
    // Sorting works on a copy because latestSpacing needs the ring in order of arrival. Until the
    // ring is full its entries fill the front, so the first count_ slots are the valid ones. With
    // 900, 1000, 1100 and 1200 kept, index 2 gives 1100.
    std::array<LinkClockMs, Kept> sorted = spacings_;
    const auto end = sorted.begin() + count_;
    std::nth_element(sorted.begin(), sorted.begin() + count_ / 2, end);
    return sorted[std::size_t(count_ / 2)];
}

std::optional<LinkClockMs> PartnerRhythm::latestSpacing() const
{
    if (count_ == 0)
        return std::nullopt;
    // Adding Kept - 1 steps back one slot without going negative: when next_ is 0, the latest
    // spacing is in slot 6.
    return spacings_[std::size_t((next_ + Kept - 1) % Kept)];
}

void Presence::start(LinkClockMs)
{
    *this = Presence();
    started_ = true;
}

void Presence::stop()
{
    *this = Presence();
}

bool Presence::messageArrived(LinkClockMs now, bool changesText)
{
    if (!started_)
        return false;
    // Must be read before lastMessage_ moves to now, which would hide the silence this message
    // ends.
    const PresenceState before = state(now);
    const bool cameBack = before == PresenceState::Waiting || before == PresenceState::Silent ||
                          before == PresenceState::Quiet ||
                          (before == PresenceState::Refused && !hearingPartner(now));
    if (cameBack) {
        // What was refused was sent before the partner was there to listen.
        lastRefusal_.reset();
    }
    lastMessage_ = now;
    if (!changesText)
        rhythm_.tickArrived(now);
    return cameBack;
}

void Presence::refused(LinkClockMs now)
{
    if (started_)
        lastRefusal_ = now;
}

LinkClockMs Presence::silentAfter() const
{
    const std::optional<LinkClockMs> usual = rhythm_.tickInterval();
    if (!usual)
        return HereHold;
    // The larger spacing wins: a median of 1000 and a latest of 2000 allow 3000 ms, while 400 for
    // both gives 600, raised to the floor of 1000.
    const LinkClockMs spacing = std::max(*usual, rhythm_.latestSpacing().value_or(*usual));
    return std::max(SilentFloor, spacing + spacing / 2);
}

bool Presence::refusedRecently(LinkClockMs now) const
{
    return started_ && refusalCurrent(now);
}

bool Presence::refusalCurrent(LinkClockMs now) const
{
    return lastRefusal_ && now - *lastRefusal_ < RefusalHold;
}

bool Presence::hearingPartner(LinkClockMs now) const
{
    return lastMessage_ && now - *lastMessage_ <= silentAfter();
}

PresenceState Presence::state(LinkClockMs now) const
{
    if (!started_)
        return PresenceState::Offline;
    // A partner who was here and has gone is silent, refusals or not: refused is the news only
    // before they are first heard, or while they are heard but cannot hear us.
    if (refusalCurrent(now) && (!lastMessage_ || hearingPartner(now)))
        return PresenceState::Refused;
    if (!lastMessage_)
        return PresenceState::Waiting;
    if (now - *lastMessage_ <= silentAfter())
        return PresenceState::Here;
    return rhythm_.tickInterval() ? PresenceState::Silent : PresenceState::Quiet;
}

LinkClockMs Presence::silentFor(LinkClockMs now) const
{
    return lastMessage_ ? std::max<LinkClockMs>(0, now - *lastMessage_) : 0;
}

std::optional<LinkClockMs> Presence::nextChange(LinkClockMs now) const
{
    std::optional<LinkClockMs> next;
    const auto consider = [&](LinkClockMs at) {
        if (at > now && (!next || at < *next))
            next = at;
    };
    if (!started_)
        return next;
    if (lastRefusal_)
        consider(*lastRefusal_ + RefusalHold);
    if (lastMessage_) {
        const LinkClockMs gap = now - *lastMessage_;
        const LinkClockMs limit = silentAfter();
        // A gap equal to the limit still counts as here, hence the extra millisecond. Past it, a
        // gap of 3400 ms asks for a wake-up 4000 ms after the last message.
        if (gap <= limit)
            consider(*lastMessage_ + limit + 1);
        else if (rhythm_.tickInterval())
            consider(*lastMessage_ + (gap / 1000 + 1) * 1000); // the next whole second of silence
    }
    return next;
}
