// Link control, sending and receiving: Connect and Disconnect, the auto-update timer, the
// state messages that go out on every tick and text change, and those that come in.
#include "frmmain.h"

#include "displayblocks.h"
#include "linkstatus.h"
#include "partnercaret.h"
#include "presencetext.h"

#include <datagramsocket.h>
#include <timerinterval.h>
#include <lumvex/lumvex.h>
#include <receiver.h>
#include <sender.h>
#include <wiretext.h>

#include <QApplication>
#include <QHostInfo>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

// The sender reads the view's pose record by its layout; all three must agree on its size.
static_assert(sizeof(lumvex::PoseRecord) == PoseRecordSize);
static_assert(std::tuple_size_v<decltype(WindowState::LocalPose)> == PoseRecordSize);

namespace {

// How long Connect waits for a name server before it gives up on a host name.
constexpr int LookupTimeoutMs = 10000;

// A copy whose partner is its own socket: the "partner" always stands where the viewer stands,
// and would push it from spot to spot for ever.
bool talksToItself(const QHostAddress& partner, quint16 partnerPort, quint16 ownPort)
{
    if (partnerPort != ownPort)
        return false; // two copies on one machine never share a port
    if (partner.isLoopback() || IsSameHost(partner, QHostAddress(QHostAddress::LocalHost)))
        return true;
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.begin(), own.end(), [&](const QHostAddress& a) { return IsSameHost(a, partner); });
}

// The line over the foot of the 3D view: a problem of the link while it lasts, otherwise the
// partner's presence while Online.
void showProblem(LinkStatus& link)
{
    const QString& problem = link.sendProblem.isEmpty() ? link.connectProblem : link.sendProblem;
    const QString& text = problem.isEmpty() ? link.presenceLine : problem;
    const bool isProblem = !problem.isEmpty();
    if (link.problemLabel->property("problem").toBool() != isProblem || link.problemLabel->styleSheet().isEmpty()) {
        link.problemLabel->setProperty("problem", isProblem);
        link.problemLabel->setStyleSheet(
            isProblem ? QStringLiteral("background: #fff3c4; color: black; padding-left: 3px;")
                      : QStringLiteral("background: rgba(16, 20, 28, 170); color: white; padding-left: 3px;"));
    }
    if (link.problemLabel->text() != text) {
        link.problemLabel->setText(text);
        link.problemLabel->setToolTip(text);
        // Said whole: a long line wraps, and the label grows upwards from the foot of the view.
        const QRect foot = link.problemLabel->geometry();
        const int height = std::clamp(link.problemLabel->heightForWidth(foot.width()), 17, 96);
        link.problemLabel->setGeometry(foot.x(), foot.bottom() + 1 - height, foot.width(), height);
    }
    link.problemLabel->setVisible(!text.isEmpty());
}

// The box keeps the glyphs of the caret's line once it has laid the line out. The toolkit
// otherwise drops them at the end of every layout and shapes the line again straight away, to
// place the caret after the edit and to paint; for a keystroke that doubles the cost of the
// line. Only lines that the caret has been in keep theirs.
void keepShaped(const QTextCursor& caret)
{
    if (QTextLayout* layout = caret.block().layout())
        layout->setCacheEnabled(true);
}

// How many characters two texts share at their front, and at their back, up to `limit`:
// compared a long run, then a short run at a time, since a keystroke leaves all but a few of
// them alike.
constexpr qsizetype CompareRun = 64;
constexpr qsizetype LongCompareRun = 64 * CompareRun;

qsizetype commonFront(const QString& a, const QString& b, qsizetype limit)
{
    qsizetype same = 0;
    while (same + LongCompareRun <= limit &&
           std::memcmp(a.constData() + same, b.constData() + same, LongCompareRun * sizeof(QChar)) == 0)
        same += LongCompareRun;
    while (same + CompareRun <= limit &&
           std::memcmp(a.constData() + same, b.constData() + same, CompareRun * sizeof(QChar)) == 0)
        same += CompareRun;
    while (same < limit && a[same] == b[same])
        ++same;
    return same;
}

qsizetype commonBack(const QString& a, const QString& b, qsizetype limit)
{
    const QChar* const aEnd = a.constData() + a.size();
    const QChar* const bEnd = b.constData() + b.size();
    qsizetype same = 0;
    while (same + LongCompareRun <= limit &&
           std::memcmp(aEnd - same - LongCompareRun, bEnd - same - LongCompareRun, LongCompareRun * sizeof(QChar)) == 0)
        same += LongCompareRun;
    while (same + CompareRun <= limit &&
           std::memcmp(aEnd - same - CompareRun, bEnd - same - CompareRun, CompareRun * sizeof(QChar)) == 0)
        same += CompareRun;
    while (same < limit && aEnd[-1 - same] == bEnd[-1 - same])
        ++same;
    return same;
}

} // namespace

void frmMain::connectLinkHandlers()
{
    // Over the foot of the 3D view: the Chat tab has no free room, and the line shows only
    // while something is wrong.
    link_->problemLabel = new QLabel(SSTab1->page(0));
    link_->problemLabel->setObjectName(QStringLiteral("linkProblem"));
    link_->problemLabel->setGeometry(0, 224, 321, 17);
    link_->problemLabel->setWordWrap(true);
    link_->problemLabel->setFocusPolicy(Qt::NoFocus);
    link_->problemLabel->hide();
    link_->problemLabel->raise();

    // What txtIn shows is replaced by every message; an undo history of those edits would only
    // grow.
    txtIn->setUndoRedoEnabled(false);

    connect(cmdConnect, &QPushButton::clicked, this, &frmMain::cmdConnect_Click);
    connect(cmdDisconnect, &QPushButton::clicked, this, &frmMain::cmdDisconnect_Click);
    // Set from code, the box runs its click action as a user's click does.
    connect(chkUpdate, &QCheckBox::toggled, this, &frmMain::chkUpdate_Click);
    // textChanged, not textEdited: every change after creation counts, typed or set.
    connect(txtTimer, &QLineEdit::textChanged, this, &frmMain::txtTimer_Change);
    connect(timAutoupdate, &QTimer::timeout, this, &frmMain::timAutoupdate_Timer);
    connect(txtOut, &QPlainTextEdit::textChanged, this, &frmMain::txtOut_Change);
    connect(Winsock1, &DatagramSocket::DataArrival, this, &frmMain::Winsock1_DataArrival);
    connect(Winsock1, &DatagramSocket::ArrivalsRead, this, &frmMain::showIncoming);

    // Asked for once while the window is in the background: the request stands until the user
    // comes to the window.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
        if (focus && focus == window()->windowHandle())
            link_->alerted = false;
    });

    // The partner's host says that nothing listens on the port we send to.
    connect(Winsock1, &DatagramSocket::PortUnreachable, this, [this](const QHostAddress& to, quint16 port) {
        if (!chkOnline->isChecked() || port != link_->partnerPort || !IsSameHost(to, link_->partner))
            return;
        link_->presence.refused(link_->now());
        if (link_->presence.state(link_->now()) != link_->shownPresence)
            showPresence();
        else
            armPresenceWakeUp(link_->now());
    });

    link_->clock.start();
    link_->presenceDue.setSingleShot(true);
    connect(&link_->presenceDue, &QTimer::timeout, this, &frmMain::showPresence);
    link_->lookupTimeout.setSingleShot(true);
    connect(&link_->lookupTimeout, &QTimer::timeout, this, [this] {
        const QString name = ReadHostText(Winsock1->RemoteHost).name;
        cancelLookup();
        failConnect(QStringLiteral("Partner's IP Address:"),
                    QStringLiteral("the name server gave no answer for \"%1\" within %2 s")
                        .arg(name)
                        .arg(LookupTimeoutMs / 1000));
    });
}

void frmMain::failConnect(const QString& field, const QString& cause)
{
    cmdConnect->setEnabled(true);
    cmdDisconnect->setEnabled(false);
    link_->connectProblem = QStringLiteral("Cannot connect: %1 %2.").arg(field, cause);
    showPresence();
    // Not modal: the window's buttons and its close box go on working while the box is up, so
    // the user can mend the field the box names and connect again. A new failure replaces it.
    if (auto* earlier = findChild<QMessageBox*>(QStringLiteral("connectProblem"))) {
        earlier->setObjectName(QString());
        earlier->deleteLater();
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Vellomir"),
                                QStringLiteral("Cannot connect.\n\n%1 %2.").arg(field, cause), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("connectProblem"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void frmMain::cmdConnect_Click()
{
    cmdConnect->setEnabled(false);
    cmdDisconnect->setEnabled(true);

    Winsock1->Protocol = 1;
    Winsock1->RemoteHost = txtAddress->text();
    const HostText host = ReadHostText(Winsock1->RemoteHost);
    if (host.kind == HostText::Invalid)
        return failConnect(QStringLiteral("Partner's IP Address:"), host.why);
    const std::optional<quint16> remotePort = PortFromText(txtRemotePort->text());
    if (!remotePort)
        return failConnect(QStringLiteral("Port to send to:"),
                           QStringLiteral("\"%1\" is not a port number from 1 to 65535").arg(txtRemotePort->text()));
    Winsock1->RemotePort = *remotePort;
    // Checked before a lookup, so that a typing error is said at once, not after it.
    if (!PortFromText(txtBindPort->text()))
        return failConnect(QStringLiteral("Listen on port:"),
                           QStringLiteral("\"%1\" is not a port number from 1 to 65535").arg(txtBindPort->text().trimmed()));
    if (host.kind == HostText::Literal) {
        if (const std::optional<QString> why = WhyNoPartnerAt(host.literal))
            return failConnect(QStringLiteral("Partner's IP Address:"), *why);
        return finishConnect(host.literal);
    }

    // A name is looked up without blocking: the window keeps drawing, and Disconnect cancels.
    link_->connectProblem.clear();
    link_->lookupId = QHostInfo::lookupHost(host.name, this, [this](const QHostInfo& info) { hostLookedUp(info); });
    link_->lookupTimeout.start(LookupTimeoutMs);
    showPresence();
}

void frmMain::hostLookedUp(const QHostInfo& info)
{
    if (info.lookupId() != link_->lookupId)
        return; // cancelled
    const QString name = ReadHostText(Winsock1->RemoteHost).name;
    cancelLookup();
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        return failConnect(QStringLiteral("Partner's IP Address:"),
                           QStringLiteral("no host is named \"%1\" (%2)")
                               .arg(name, info.error() != QHostInfo::NoError ? info.errorString()
                                                                             : QStringLiteral("no address found")));
    const std::optional<QHostAddress> found = PickHostAddress(info.addresses());
    if (!found)
        return failConnect(QStringLiteral("Partner's IP Address:"),
                           QStringLiteral("\"%1\" names no address a partner can be at (%2)")
                               .arg(name, WhyNoPartnerAt(info.addresses().first()).value_or(QString())));
    Winsock1->setResolvedAddress(Winsock1->RemoteHost, *found);
    finishConnect(*found);
}

void frmMain::cancelLookup()
{
    if (link_->lookupId != -1)
        QHostInfo::abortHostLookup(link_->lookupId);
    link_->lookupId = -1;
    link_->lookupTimeout.stop();
}

void frmMain::finishConnect(const QHostAddress& partner)
{
    // A socket that "Find my address" bound already keeps its port, and with it the public
    // mapping that was shown.
    const bool boundAlready = Winsock1->isBound() && Winsock1->localPort() == PortFromText(txtBindPort->text());
    if (!boundAlready && !Winsock1->Bind(txtBindPort->text()))
        return failConnect(QStringLiteral("Listen on port:"), Winsock1->errorString());
    link_->partner = partner;
    link_->partnerName = Winsock1->RemoteHost.trimmed();
    link_->partnerPort = quint16(Winsock1->RemotePort);
    link_->partnerIsSelf = talksToItself(partner, link_->partnerPort, Winsock1->localPort());
    link_->connectProblem.clear();
    link_->sendProblem.clear();
    link_->presence.start(link_->now());
    // The partner may have been there before us and has missed the text.
    link_->repair.resync();

    chkOnline->setChecked(true);
    if (chkUpdate->isChecked())
        chkUpdate_Click(); // cannot be checked while Offline; keeps the timer right if it were
    else
        chkUpdate->setChecked(true);
    chkUpdate->setEnabled(true);
    txtOut->setEnabled(true);
    showPresence();
}

void frmMain::cmdDisconnect_Click()
{
    cancelLookup();
    Winsock1->Close();
    link_->presence.stop();
    chkOnline->setChecked(false);
    chkUpdate->setChecked(false);
    chkUpdate->setEnabled(false);
    cmdConnect->setEnabled(true);
    cmdDisconnect->setEnabled(false);
    txtOut->setEnabled(false);
    showPresence();
}

void frmMain::showPresence()
{
    const LinkClockMs now = link_->now();
    const PresenceWords words = link_->lookupId != -1
                                    ? DescribeLookup(ReadHostText(Winsock1->RemoteHost).name)
                                    : DescribePresence(link_->presence, now, link_->partnerName, link_->partnerPort);
    link_->shownPresence = link_->presence.state(now);
    if (windowTitle() != words.title)
        setWindowTitle(words.title);
    link_->presenceLine = words.line;
    showProblem(*link_);
    // Offline the avatar stays as it was: what was received before a Disconnect stays shown.
    if (link_->shownPresence != PresenceState::Offline && words.partnerShown != link_->partnerShown) {
        link_->partnerShown = words.partnerShown;
        Lumvex->SetActorPresent(state.PartnerActor, words.partnerShown);
    }
    link_->presenceDue.stop();
    armPresenceWakeUp(now);
}

void frmMain::armPresenceWakeUp(LinkClockMs now)
{
    const std::optional<LinkClockMs> next = link_->presence.nextChange(now);
    if (!next) {
        link_->presenceDue.stop();
        return;
    }
    // Every message moves the moment of silence later; the armed wake-up then comes early and
    // finds nothing changed, which is cheaper than moving the timer each time. Only a sooner
    // moment (the partner's rhythm has just become known) moves it.
    if (link_->presenceDue.isActive() && link_->presenceDueAt <= *next)
        return;
    link_->presenceDueAt = *next;
    link_->presenceDue.start(int(std::clamp<LinkClockMs>(*next - now, 1, 3600000)));
}

void frmMain::chkUpdate_Click()
{
    link_->autoUpdate = chkUpdate->isChecked();
    // An interval of 0 gives no ticks, though QTimer would fire at once and again.
    if (link_->autoUpdate && timAutoupdate->interval() > 0)
        timAutoupdate->start();
    else
        timAutoupdate->stop();
}

void frmMain::txtTimer_Change()
{
    const QByteArray text = txtTimer->text().toUtf8();
    timAutoupdate->setInterval(TimerIntervalFromText(std::string_view(text.constData(), std::size_t(text.size()))));
    chkUpdate_Click(); // keeps the enabled state; starts or stops the timer across an interval of 0
}

void frmMain::timAutoupdate_Timer()
{
    sendState(false);
}

void frmMain::txtOut_Change()
{
    if (txtOut->isRearranging())
        return; // the same text in other blocks
    sendState(true);
    keepShaped(txtOut->textCursor());
}

void frmMain::sendState(bool textChanged)
{
    state.LocalPoseAddress = Lumvex->GetPoseAddress();
    if (state.LocalPoseAddress != 0) // no record to copy: the last copy goes out again
        std::memcpy(state.LocalPose.data(), reinterpret_cast<const void*>(state.LocalPoseAddress), state.LocalPose.size());
    LocalPoseValues pose{state.LocalX, state.LocalY, state.LocalZ, state.LocalAngle};
    TakePoseValues(std::span<const unsigned char, PoseRecordSize>(state.LocalPose), pose);
    state.LocalX = pose.x;
    state.LocalY = pose.y;
    state.LocalZ = pose.z;
    state.LocalAngle = pose.angle;

    const OutgoingText text = ToWire(txtOut->text(), txtOut->caretPosition());
    const OutgoingMessage out = ComposeOutgoing(link_->repair, text.bytes, text.caret, pose, textChanged, link_->now(),
                                                std::size_t(MaxDatagramPayload));
    if (out.tooLong) {
        link_->sendProblem = QStringLiteral("Your partner no longer sees your text: it is too long to send "
                                            "(%1 bytes as sent; one message holds %2). Shorten it to go on; "
                                            "where you stand still goes out.")
                                 .arg(out.wholeTextSize)
                                 .arg(MaxDatagramPayload);
        showProblem(*link_);
    } else if (out.wantedText && !link_->sendProblem.isEmpty()) {
        link_->sendProblem.clear();
        showProblem(*link_);
    }
    if (out.bytes.empty())
        return;
    const std::string& message = out.bytes;
    // Sent before `message` goes: the bytes need no copy.
    if (!Winsock1->SendData(QByteArray::fromRawData(message.data(), qsizetype(message.size())))) {
        link_->sendProblem = QStringLiteral("Cannot send: %1.").arg(Winsock1->errorString());
        showProblem(*link_);
    }
}

void frmMain::Winsock1_DataArrival(std::int32_t)
{
    QByteArray datagram;
    Winsock1->GetData(datagram);
    // The partner's copy sends from the socket it listens on, which is where we send: a datagram
    // from any other port of that host, or from anywhere else, is not the partner's, and none of
    // its bytes may reach the partner's receive buffer.
    if (!chkOnline->isChecked() || Winsock1->RemoteHostPort() != link_->partnerPort ||
        !IsSameHost(Winsock1->RemoteHostIP(), link_->partner))
        return;
    if (datagram.isEmpty())
        return;

    PartnerPose pose{state.PartnerX, state.PartnerY, state.PartnerZ, state.PartnerAngle};
    Arrival arrival = TakeDatagram(state.ReceiveBuffer,
                                         std::string_view(datagram.constData(), std::size_t(datagram.size())), pose);
    if (arrival.messages > 0) {
        state.PartnerX = pose.x;
        state.PartnerY = pose.y;
        state.PartnerZ = pose.z;
        state.PartnerAngle = pose.angle;
        state.PartnerPosePending = true;
        // A message that shows no new text is one of the partner's ticks. The text before is the
        // one waiting to be shown, else the one shown last.
        const std::string& before = link_->toShow ? link_->toShow->text : link_->lastIncomingText;
        const bool changesText = arrival.shown && arrival.shown->text != before;
        const LinkClockMs now = link_->now();
        if (link_->presence.messageArrived(now, changesText))
            link_->repair.resync(); // the partner is back and has missed what we typed
        if (link_->presence.state(now) != link_->shownPresence)
            showPresence();
        else
            armPresenceWakeUp(now);
        partnerPoseArrived();
    }
    if (!arrival.shown)
        return;
    // Laying out a long text takes far longer than reading a datagram: only the last text of
    // the datagrams read together is shown, once they have all been read (ArrivalsRead).
    link_->toShow = std::move(arrival.shown);
}

void frmMain::showIncoming()
{
    if (!link_->toShow)
        return;
    IncomingText shown = std::move(*link_->toShow);
    link_->toShow.reset();
    const QString text = FromWire(shown.text);
    const qsizetype caret = BoxCaretFromWire(shown.text, shown.caret);
    showPartnerWords(text, caret);
    // Only the part that changed is replaced: a keystroke then costs the layout of one line,
    // not of the whole text, and a repeat of the same text (a tick, or the whole text sent
    // again) leaves the box, its scroll position and any selection the reader made alone.
    const QString current = txtIn->text();
    // What the two share at the front and the back tells whether anything changed: the texts
    // are compared once.
    const qsizetype shorter = std::min(current.size(), text.size());
    const qsizetype front = commonFront(current, text, shorter);
    const bool changed = front != current.size() || front != text.size();
    // Kept to tell the partner's next message an edit or a tick: moved, not copied.
    link_->lastIncomingText = std::move(shown.text);
    if (!changed && partnerCaret->position() == caret)
        return;
    // The edit goes through a cursor of its own: the box's cursor, and with it a selection the
    // reader made to copy the partner's words, moves with the text instead of being replaced.
    QTextCursor edit(txtIn->document());
    // One edit block for the edit: the box lays the text out once, at its end.
    edit.beginEditBlock();
    int caretAt = -1;
    if (changed) {
        const qsizetype back = commonBack(current, text, shorter - front);
        // Both ends of the change found in one walk over the blocks.
        const std::vector<int> ends = displayblocks::DocumentPositions(*txtIn->document(), {front, current.size() - back});
        edit.setPosition(ends[0]);
        edit.setPosition(ends[1], QTextCursor::KeepAnchor);
        // A long line goes in as blocks of a few hundred characters: only those on screen are
        // laid out.
        displayblocks::Insert(edit, QStringView(text).sliced(front, text.size() - front - back));
        // Mostly the partner's caret stands right after what changed, where the edit ended; at
        // the end of a block that a continuing one follows, it belongs at the start of that one.
        const QTextBlock next = edit.block().next();
        const bool beforeContinuing = edit.atBlockEnd() && next.isValid() &&
                                      next.blockFormat().boolProperty(displayblocks::ContinuesLine);
        if (caret == text.size() - back && !beforeContinuing)
            caretAt = edit.position();
    }
    if (caretAt < 0)
        caretAt = txtIn->documentPosition(caret);
    edit.setPosition(caretAt);
    keepShaped(edit);
    // Placed inside the edit, the partner's mark is drawn where the layout at its end puts the
    // line; without a change of the text there is no layout and it moves at once.
    if (changed)
        partnerCaret->placeInEdit(caretAt);
    edit.endEditBlock();
    if (changed)
        txtIn->noteText(text); // the next message compares with it: not read back from the box
    else
        partnerCaret->moveTo(int(caret));
    // Without a selection of the reader's, the box's own caret follows the partner's, so the
    // box scrolls to where they edit.
    // The box's caret moves with the text, so at the end of the text, where the partner
    // mostly types, it is there already: then only the scrolling is needed.
    if (const QTextCursor own = txtIn->textCursor(); !own.hasSelection()) {
        if (own.position() == edit.position())
            txtIn->ensureCursorVisible();
        else
            txtIn->setTextCursor(edit);
    }
    // Text arriving while the window is in the background asks for the user's attention.
    if (changed && !link_->alerted && !isActiveWindow()) {
        QApplication::alert(this);
        link_->alerted = true;
    }
}
