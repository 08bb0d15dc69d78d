// Reaching the partner: the addresses this computer has, and the public address and port that
// the internet sees for the link's socket, asked of a STUN server when the user wants it.
#include "frmmain.h"

#include "ownaddresses.h"

#include <datagramsocket.h>
#include <stunprobe.h>

#include <QNetworkInterface>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// An IPv6 address is itself full of colons, so it stands in brackets; without them the port could
// not be told from the address's last group.
QString endpointText(const QHostAddress& address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address.toString() + u']'
                                                                             : address.toString();
    return host + u':' + QString::number(port);
}

} // namespace

// Needs the tab control, Frame2, List1 and Winsock1 to exist already, since it builds on all four.
// The button's tooltip takes whatever servers are set at this point; setStunServers rewrites it
// when they change later.
void frmMain::buildReach()
{
    QWidget* setup = SSTab1->page(1);
    lblOwnAddresses = new QLabel(QStringLiteral("This computer:"), Frame2);
    lblOwnAddresses->setGeometry(8, 114, 80, 17);
    lblOwnAddresses->setFocusPolicy(Qt::NoFocus);
    txtOwnAddresses = new QLineEdit(Frame2);
    txtOwnAddresses->setObjectName(QStringLiteral("txtOwnAddresses"));
    txtOwnAddresses->setGeometry(88, 113, 209, 19);
    txtOwnAddresses->setReadOnly(true);
    txtOwnAddresses->setToolTip(QStringLiteral(
        "The addresses of this computer. A partner on your network uses the first; an IPv6 address "
        "reaches this computer from the internet where your router lets it through."));
    nameBy(lblOwnAddresses, txtOwnAddresses);

    cmdFindAddress = new QPushButton(QStringLiteral("Find my address"), setup);
    cmdFindAddress->setObjectName(QStringLiteral("cmdFindAddress"));
    cmdFindAddress->setGeometry(8, 414, 105, 25);
    cmdFindAddress->setToolTip(QStringLiteral("Asks a STUN server (%1) which public address and port the internet "
                                              "sees for \"Listen on port\"")
                                   .arg(stunServers_.join(QStringLiteral(", "))));
    txtPublicAddress = new QLineEdit(setup);
    txtPublicAddress->setObjectName(QStringLiteral("txtPublicAddress"));
    txtPublicAddress->setGeometry(116, 417, 197, 19);
    txtPublicAddress->setReadOnly(true);
    txtPublicAddress->setPlaceholderText(QStringLiteral("Public address: not asked yet"));
    // It has no label of its own: the button beside it says what it holds.
    txtPublicAddress->setAccessibleName(QStringLiteral("Public address"));
    // After the window's first controls, so that their order stays as it was.
    setTabOrder(List1, txtOwnAddresses);
    setTabOrder(txtOwnAddresses, cmdFindAddress);
    setTabOrder(cmdFindAddress, txtPublicAddress);

    // The probe gets the link's own socket, because a router's mapping holds for the local port
    // the request left from. Asked through another socket, a server would report a port that does
    // not lead to the link.
    stunProbe_ = new StunProbe(*Winsock1, this);
    connect(stunProbe_, &StunProbe::finished, this, &frmMain::showPublicAddress);
    connect(cmdFindAddress, &QPushButton::clicked, this, &frmMain::cmdFindAddress_Click);

    // Asking the system for its interfaces takes a moment: after the window is up.
    QTimer::singleShot(0, this, [this] {
        txtOwnAddresses->setText(DescribeAddresses(ReachableAddresses(QNetworkInterface::allAddresses())));
        // Setting the text leaves the cursor at its end, so a long list would show its tail. Back
        // at the start, the field shows the first address, the one the tooltip tells a partner on
        // the network to use.
        txtOwnAddresses->setCursorPosition(0);
    });
}

// An empty list means the default servers. Before the button is made only the list is stored, and
// buildReach puts it in the tooltip; afterwards the tooltip is renewed here. Each click reads the
// list afresh, so a change counts from the next request.
void frmMain::setStunServers(const QStringList& servers)
{
    stunServers_ = servers.isEmpty() ? DefaultStunServerList() : servers;
    if (cmdFindAddress)
        cmdFindAddress->setToolTip(QStringLiteral("Asks a STUN server (%1) which public address and port the "
                                                  "internet sees for \"Listen on port\"")
                                       .arg(stunServers_.join(QStringLiteral(", "))));
}

void frmMain::cmdFindAddress_Click()
{
    // The mapping belongs to the socket: Offline, the listen port is bound now, and Connect
    // then keeps this socket, so the address found stays the one the partner must use.
    if (!Winsock1->isBound() && !Winsock1->Bind(txtBindPort->text())) {
        // Returns with the button still enabled, so the user can change the port and try again.
        txtPublicAddress->setText(QStringLiteral("Cannot listen: %1").arg(Winsock1->errorString()));
        txtPublicAddress->setToolTip(txtPublicAddress->text());
        return;
    }
    // Disabled until showPublicAddress runs, so a second click cannot start another request
    // meanwhile. This and the text come before start: if finished were emitted from within it,
    // setting them afterwards would overwrite the result and leave the button disabled.
    cmdFindAddress->setEnabled(false);
    txtPublicAddress->setText(QStringLiteral("Asking %1\u2026").arg(stunServers_.join(QStringLiteral(" and "))));
    txtPublicAddress->setCursorPosition(0);
    stunProbe_->start(stunServers_);
}

// Ends what cmdFindAddress_Click began. Each server's answer or error becomes a line of the
// tooltip, while the field shows one summary taken from the first answer that succeeded.
void frmMain::showPublicAddress(const StunResult& result)
{
    cmdFindAddress->setEnabled(true);
    QStringList details;
    // Points into result.answers, so it must not be kept beyond this call.
    const StunAnswer* found = nullptr;
    for (const StunAnswer& answer : result.answers) {
        if (answer.ok()) {
            details << QStringLiteral("%1 sees %2").arg(answer.server, endpointText(answer.mappedAddress, answer.mappedPort));
            if (!found)
                found = &answer;
        } else {
            details << QStringLiteral("%1: %2").arg(answer.server, answer.error);
        }
    }
    QString text;
    if (!found) {
        // The emptiness test comes first because first() must not be called on an empty list. Only
        // the first server's error fits here; the tooltip has the others.
        text = QStringLiteral("No answer: %1").arg(result.answers.isEmpty() ? QStringLiteral("no server to ask")
                                                                            : result.answers.first().error);
    } else {
        const QString endpoint = endpointText(found->mappedAddress, found->mappedPort);
        text = QStringLiteral("Public: %1").arg(endpoint);
        std::printf("public address: %s\n", qPrintable(endpoint));
        if (result.mappingVariesByDestination) {
            text += QStringLiteral(" \u2014 your router changes ports per destination: a direct link is unlikely");
            details << QStringLiteral("The router gives this socket another public port for each server it talks "
                                      "to, so your partner cannot know which one to send to. Use IPv6, forward "
                                      "the port on the router, or a VPN.");
            std::printf("direct link unlikely\n");
        } else if (result.answers.size() < 2 || std::count_if(result.answers.begin(), result.answers.end(),
                                                              [](const StunAnswer& a) { return a.ok(); }) < 2) {
            // Comparing ports takes two successful answers. With two servers of which one timed
            // out, the count is 1 and this note is added; with two that agree, neither note is.
            details << QStringLiteral("Only one server answered: whether the router keeps this port for every "
                                      "destination is not known.");
        }
        // Output to a pipe or file is buffered, so without the flush a reader would not see these
        // lines until much later.
        std::fflush(stdout);
    }
    txtPublicAddress->setText(text);
    txtPublicAddress->setCursorPosition(0);
    // Set on every outcome, so it also replaces the tooltip an earlier failure to listen left
    // behind.
    txtPublicAddress->setToolTip(details.join(u'\n'));
}
