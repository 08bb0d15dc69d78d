// Placeholder until the link handlers land.
#include "frmmain.h"

void frmMain::connectLinkHandlers() {}
void frmMain::cmdConnect_Click() {}
void frmMain::cmdDisconnect_Click() {}
void frmMain::chkUpdate_Click() {}
void frmMain::txtTimer_Change() {}
void frmMain::timAutoupdate_Timer() {}
void frmMain::txtOut_Change() {}
void frmMain::Winsock1_DataArrival(std::int32_t) {}
