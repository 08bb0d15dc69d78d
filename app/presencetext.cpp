/*
 * Turns the state of the link to the partner into a status line, a window title and a flag for
 * showing the avatar. DescribePresence asks for the state at the given time and picks the wording
 * from it; DescribeLookup words a name lookup instead. Both build their answer afresh and keep
 * nothing between calls.
 */
#include "presencetext.h"

namespace {

const QString Program = QStringLiteral("Vellomir");

// All three texts go in at one pass, so a percent sign in the partner's address, as in the scoped
// IPv6 address fe80::1%2, is not taken for a place marker.
QString titled(const QString& partner, const QString& state)
{
    return QStringLiteral("%1 \u2014 %2 \u2014 %3").arg(Program, partner, state);
}

// Where the partner is sent to, as the user would write it: [v6]:port for IPv6.
QString endpoint(const QString& partner, quint16 port)
{
    // A bare ::1 with port 2000 becomes [::1]:2000, while [::1] keeps its single pair of brackets
    // and a name without a colon gets none.
    return (partner.contains(u':') && !partner.startsWith(u'[') ? u'[' + partner + u']' : partner) + u':' +
           QString::number(port);
}

} // namespace

PresenceWords DescribePresence(const Presence& presence, LinkClockMs now, const QString& partner, quint16 port)
{
    PresenceWords words;
    switch (presence.state(now)) {
    case PresenceState::Offline:
        words.title = Program;
        break;
    case PresenceState::Waiting:
        words.line = QStringLiteral("Waiting: nothing heard yet from %1").arg(endpoint(partner, port));
        words.title = titled(partner, QStringLiteral("waiting"));
        break;
    case PresenceState::Here:
        words.line = QStringLiteral("Your partner is here");
        words.title = titled(partner, QStringLiteral("here"));
        words.partnerShown = true;
        break;
    case PresenceState::Silent: {
        // Whole seconds, rounded down: 4999 ms reads as 4 s. Below, the seconds are filled in
        // before the address, which may itself hold a percent sign.
        const LinkClockMs seconds = presence.silentFor(now) / 1000;
        words.line = presence.refusedRecently(now)
                         ? QStringLiteral("Partner silent for %1 s; nothing listens on %2 now")
                               .arg(seconds)
                               .arg(endpoint(partner, port))
                         : QStringLiteral("Partner silent for %1 s").arg(seconds);
        words.title = titled(partner, QStringLiteral("silent for %1 s").arg(seconds));
        break;
    }
    case PresenceState::Quiet:
        // A copy that sends only while typing and has gone looks quiet too; a refusal tells.
        words.line = presence.refusedRecently(now)
                         ? QStringLiteral("Partner quiet; nothing listens on %1 now").arg(endpoint(partner, port))
                         : QStringLiteral("Partner quiet: they send only while typing");
        words.title = titled(partner, QStringLiteral("quiet"));
        break;
    case PresenceState::Refused:
        // A refusal can come while the partner is still heard; the avatar then stays shown, though
        // the title says refused either way.
        if (presence.hearingPartner(now)) {
            words.line = QStringLiteral("Partner here, but nothing listens on %1").arg(endpoint(partner, port));
            words.partnerShown = true;
        } else {
            words.line = QStringLiteral("Refused: nothing listens on %1").arg(endpoint(partner, port));
        }
        words.title = titled(partner, QStringLiteral("refused"));
        break;
    }
    return words;
}

PresenceWords DescribeLookup(const QString& name)
{
    PresenceWords words;
    words.line = QStringLiteral("Looking up %1\u2026").arg(name);
    words.title = QStringLiteral("%1 \u2014 looking up %2\u2026").arg(Program, name);
    return words;
}
