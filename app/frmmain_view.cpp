// Rendering control, the engine switches, the engine message list and the frame hook.
#include "frmmain.h"

#include <framehook.h>
#include <keystate.h>
#include <lumvex/lumvex.h>

namespace {

// A check box's value: 0 unchecked, 1 checked, 2 grayed. Only a checked box switches on.
bool SwitchOn(const QCheckBox* box)
{
    return box->checkState() == Qt::Checked;
}

// A line of the engine messages: it wraps in the list, and its tooltip holds it whole too.
QListWidgetItem* messageLine(const QString& text)
{
    auto* item = new QListWidgetItem(text);
    item->setToolTip(text);
    return item;
}

} // namespace

void frmMain::Check1_Click() { Lumvex->setBilinearfilter(SwitchOn(Check1)); }
void frmMain::Check2_Click() { Lumvex->setBobbing(SwitchOn(Check2)); }
void frmMain::Check3_Click() { Lumvex->setFog(SwitchOn(Check3)); }
void frmMain::Check4_Click() { Lumvex->setLightmaps(SwitchOn(Check4)); }
void frmMain::Check5_Click() { Lumvex->setLowresmips(SwitchOn(Check5)); }
void frmMain::Check6_Click() { Lumvex->setShowweapon(SwitchOn(Check6)); }

void frmMain::cmdStartRender_Click()
{
    cmdStartRender->setEnabled(false);
    cmdStopRender->setEnabled(true);
    cmdChangeDevice->setEnabled(true);
    Check1_Click();
    Check2_Click();
    Check3_Click();
    Check4_Click();
    Check5_Click();
    Check6_Click();
    Lumvex->StartRender();
    List1->addItem(messageLine(QStringLiteral("Rendering")));
}

void frmMain::cmdStopRender_Click()
{
    Lumvex->StopRender();
    cmdChangeDevice->setEnabled(false);
    cmdStopRender->setEnabled(false);
    cmdStartRender->setEnabled(true);
}

void frmMain::cmdChangeDevice_Click()
{
    Lumvex->ChangeDevice();
}

void frmMain::SSTab1_Click(std::int16_t PreviousTab)
{
    if (!cmdStartRender->isEnabled() && PreviousTab == 0)
        cmdStopRender_Click();
}

void frmMain::Lumvex_OnEngineInfo(const QString& msg)
{
    List1->addItem(messageLine(msg));
}

void frmMain::Lumvex_OnActorHit(std::int32_t)
{
    List1->insertItem(0, messageLine(QStringLiteral("Hit an actor")));
}

void frmMain::Lumvex_OnBeforeAuto(std::int32_t)
{
    RunFrameHook(*Lumvex, [this](std::int32_t key) { return keys_->GetAsyncKeyState(key); },
                 PartnerPoseSlot{state.PartnerPosePending, state.PartnerActor,
                                 {state.PartnerX, state.PartnerY, state.PartnerZ, state.PartnerAngle}});
}
