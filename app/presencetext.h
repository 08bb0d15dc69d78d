// The few words that tell the user whether the partner is there: a line over the foot of the
// 3D view and a part of the window title, one wording for both.
#pragma once

#include <presence.h>

#include <QString>

struct PresenceWords {
    QString line;  // the line on the Chat tab; empty when there is nothing to say
    QString title; // the window title
    bool partnerShown = false; // the avatar stands for a partner who is there
};

// What to say while Online (or Offline) about the partner `partner` (the address as the user
// typed it) who is sent to on `port`.
PresenceWords DescribePresence(const Presence& presence, LinkClockMs now, const QString& partner, quint16 port);

// While a host name is looked up at Connect.
PresenceWords DescribeLookup(const QString& name);
