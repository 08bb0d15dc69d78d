// Link state the window keeps beyond its controls.
#pragma once

#include <presence.h>
#include <receiver.h>
#include <sender.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QString>
#include <QTimer>

#include <optional>
#include <string>

class QLabel;

class LinkStatus {
public:
    QLabel* problemLabel = nullptr; // over the foot of the 3D view: a problem, else the partner's presence
    QHostAddress partner;           // the partner's address as Connect looked it up
    QString partnerName;            // the partner's address as the user typed it, for the words
    quint16 partnerPort = 0;        // the port we send to
    bool partnerIsSelf = false;     // the partner is this copy's own socket; found once at Connect
    bool autoUpdate = false;        // chkUpdate's state: the timer runs while this holds and its interval is above 0
    TextRepair repair;
    QString connectProblem;         // why the last Connect failed; cleared by one that works
    QString sendProblem;            // why the latest text could not go out; cleared by the next that does
    std::optional<IncomingText> toShow; // the partner's latest text, until the datagrams read with it are all in
    std::string lastIncomingText;   // the partner's latest text shown, as it came, to tell a tick from an edit
    bool alerted = false;           // the window asked for attention since it was last active

    Presence presence;
    QElapsedTimer clock;            // the presence clock: milliseconds since the window was made
    QTimer presenceDue;             // wakes the window when the presence words change by themselves
    LinkClockMs presenceDueAt = 0;  // when presenceDue is armed for
    QString presenceLine;           // what the line says while no problem is shown
    QString presenceTitle;
    bool partnerShown = true;       // whether the avatar is drawn as a partner who is there
    PresenceState shownPresence = PresenceState::Offline; // the state the words were made for

    int lookupId = -1;              // the host-name lookup that Connect waits for; -1: none
    QTimer lookupTimeout;

    LinkClockMs now() const { return clock.elapsed(); }
};
