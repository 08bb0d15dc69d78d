// The program's only window: two tabs, the 3D view, the text boxes, the switches and the
// network settings. Handlers are named after their control and event; the logic they run lives
// in view/ and link/, free of widgets where it can be.
#pragma once

#include "partnerroom.h"
#include "tabcontrol.h"
#include "textbox.h"
#include "windowstate.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class Lumvex;
class DatagramSocket;
class KeyState;
class LinkStatus;
class PartnerCaret;
class StunProbe;
struct StunResult;
class QHostAddress;
class QHostInfo;

class frmMain : public QWidget {
    Q_OBJECT

public:
    // Builds every control at its place and in its start state, then runs Form_Load.
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    WindowState state;

    // ---- Controls ----
    TabControl* SSTab1;
    ::Lumvex* Lumvex;
    QLabel* Label5;
    TextBox* txtOut;
    QLabel* Label6;
    TextBox* txtIn;
    QPushButton* cmdStartRender;
    QPushButton* cmdStopRender;
    QPushButton* cmdChangeDevice;
    QPushButton* cmdConnect;
    QPushButton* cmdDisconnect;
    QGroupBox* Frame1;
    QCheckBox* Check1;
    QCheckBox* Check3;
    QCheckBox* Check4;
    QCheckBox* Check5;
    QCheckBox* Check2;
    QCheckBox* Check6;
    QLabel* Label7;
    QListWidget* List1;
    QGroupBox* Frame2;
    QLabel* Label1;
    QLineEdit* txtAddress;
    QLabel* Label2;
    QLineEdit* txtRemotePort;
    QLabel* Label3;
    QLineEdit* txtBindPort;
    QLabel* Label4;
    QLineEdit* txtTimer;
    QCheckBox* chkOnline;
    QCheckBox* chkUpdate;
    QTimer* timAutoupdate;
    PartnerCaret* partnerCaret = nullptr; // where the partner's caret stands in txtIn, drawn always
    DatagramSocket* Winsock1;

    // ---- Reaching the partner (frmmain_reach.cpp), in the Setup tab's free room ----
    QLabel* lblOwnAddresses = nullptr;
    QLineEdit* txtOwnAddresses = nullptr;  // the addresses of this computer a partner can use
    QPushButton* cmdFindAddress = nullptr; // asks a STUN server for the public address and port
    QLineEdit* txtPublicAddress = nullptr; // what it answered
    // The STUN servers "Find my address" asks; empty sets the built-in pair.
    void setStunServers(const QStringList& servers);
    const QStringList& stunServers() const { return stunServers_; }
    void cmdFindAddress_Click();

    // ---- Window lifecycle (frmmain.cpp) ----
    void Form_Load();
    void Form_Resize();
    void Form_Unload(std::int16_t& Cancel);

    // Every label, check box, button and frame whose caption must show whole in its box.
    QList<QWidget*> captions() const;

    // ---- Rendering control, engine switches, frame hook (frmmain_view.cpp) ----
    void SSTab1_Click(std::int16_t PreviousTab);
    void cmdStartRender_Click();
    void cmdStopRender_Click();
    void cmdChangeDevice_Click();
    void Check1_Click();
    void Check2_Click();
    void Check3_Click();
    void Check4_Click();
    void Check5_Click();
    void Check6_Click();
    void Lumvex_OnEngineInfo(const QString& msg);
    void Lumvex_OnActorHit(std::int32_t actor);
    void Lumvex_OnBeforeAuto(std::int32_t ticks);

    // ---- Link control, sending, receiving (frmmain_link.cpp) ----
    void cmdConnect_Click();
    void cmdDisconnect_Click();
    void chkUpdate_Click();
    void txtTimer_Change();
    void timAutoupdate_Timer();
    void txtOut_Change();
    void Winsock1_DataArrival(std::int32_t bytesTotal);


protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Underlines in txtOut the letters the partner's code page lacks.
    void markLettersTheCodePageLacks();
    std::vector<std::pair<int, int>> lackingMarked_;
    bool lackingSaid_ = false;
    void fitCaptions();
    bool fitting_ = false;
    QStyle* layoutStyle_ = nullptr; // the frames' and the check boxes'
    void buildLayout();
    void connectHandlers();
    void connectLinkHandlers(); // frmmain_link.cpp
    void buildReach();          // frmmain_reach.cpp
    void showPublicAddress(const StunResult& result);
    StunProbe* stunProbe_ = nullptr;
    QStringList stunServers_;

    std::unique_ptr<KeyState> keys_;
    // ---- link state beyond the layout (frmmain_link.cpp) ----
    std::unique_ptr<LinkStatus> link_;
    // One state message out: the whole text for a change of txtOut, the placeholder or, while
    // a change may have been lost, the whole text again for a tick.
    void sendState(bool textChanged);
    // Puts the partner's latest text and caret into txtIn.
    void showIncoming();
    // Connect once the partner's address is known: binds, goes Online.
    void finishConnect(const QHostAddress& partner);
    void failConnect(const QString& field, const QString& cause);
    void hostLookedUp(const QHostInfo& info);
    void cancelLookup();
    // The partner's presence in the title, the line over the view and the avatar.
    void showPresence();
    void armPresenceWakeUp(std::int64_t now);

    // ---- the partner in the room (frmmain_room.cpp) ----
    PartnerRoom room_;
    // After a message from the partner: the glide time from their rhythm, and the start spot.
    void partnerPoseArrived();
    // The partner's text and caret over their avatar.
    void showPartnerWords(const QString& text, qsizetype caret);
};

// The program's icon, drawn at each size the desktop asks for.
QIcon ProgramIcon();

// Makes `label` the buddy label of `box` and names the box by the label's caption (without the
// colon that ends it), for screen readers.
void nameBy(QLabel* label, QWidget* box);

// The model file's path: the program's folder exactly as given, then progs, then the file, joined
// with this system's separator. A folder that already ends in a separator keeps it, so the
// result then holds two in a row.
QString BuildModelPath(const QString& programFolder);
