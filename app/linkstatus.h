// Link state the window keeps beyond its controls.
#pragma once

#include <receiver.h>
#include <sender.h>

#include <QHostAddress>
#include <QString>

#include <optional>

class QLabel;

class LinkStatus {
public:
    QLabel* problemLabel = nullptr; // on the Chat tab; shows what keeps the link from working
    QHostAddress partner;           // the partner's address as Connect looked it up
    bool autoUpdate = false;        // chkUpdate's state: the timer runs while this holds and its interval is above 0
    TextRepair repair;
    QString connectProblem;         // why the last Connect failed; cleared by one that works
    QString sendProblem;            // why the latest text could not go out; cleared by the next that does
    std::optional<IncomingText> toShow; // the partner's latest text, until the datagrams read with it are all in
};
