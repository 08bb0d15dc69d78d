// Helpers for the tests that drive main windows over loopback.
#pragma once

#include <statemessage.h>
#include <datagramsocket.h>
#include <boxtext.h>
#include <frmmain.h>
#include <lumvex/lumvex.h>
#include <lumvex/poserecord.h>

#include "loopbackname.h"

#include <QMessageBox>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <memory>
#include <optional>

namespace linktesting {

// A port that was free a moment ago on all local addresses: bound, read, closed.
inline quint16 freePort()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::Any, 0, QAbstractSocket::DontShareAddress))
        qFatal("no free UDP port: %s", qPrintable(probe.errorString()));
    return probe.localPort();
}

// Fills the Setup tab's network boxes as a user would leave them.
inline void setUp(frmMain& window, const QString& partner, quint16 sendTo, quint16 listenOn)
{
    window.txtAddress->setText(partner);
    window.txtRemotePort->setText(QString::number(sendTo));
    window.txtBindPort->setText(QString::number(listenOn));
}

inline void click(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// The view's live pose record, which a test may move as walking would.
inline lumvex::PoseRecord& poseOf(frmMain& window)
{
    return *reinterpret_cast<lumvex::PoseRecord*>(window.Lumvex->GetPoseAddress());
}

// Types the text as key presses, also letters beyond ASCII (which QTest::keyClicks refuses).
inline void typeText(QWidget* widget, const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
    }
}

inline QString caretText(const QPlainTextEdit* box)
{
    return QString::number(box->textCursor().position());
}

// A shown window, so that clicks and key events reach its controls as they reach a user's.
inline std::unique_ptr<frmMain> shownWindow()
{
    auto window = std::make_unique<frmMain>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("window not exposed");
    return window;
}

// Two windows on loopback, each sending to the other's listen port.
struct WindowPair {
    std::unique_ptr<frmMain> a = shownWindow();
    std::unique_ptr<frmMain> b = shownWindow();
    quint16 portA = freePort();
    quint16 portB = freePort();

    bool connectBoth(const QString& address = QStringLiteral("127.0.0.1"))
    {
        setUp(*a, address, portB, portA);
        setUp(*b, address, portA, portB);
        click(a->cmdConnect);
        click(b->cmdConnect);
        // A host name is looked up without blocking: Online comes when the lookup ends.
        return QTest::qWaitFor([this] { return a->chkOnline->isChecked() && b->chkOnline->isChecked(); }, 10000) &&
               a->Winsock1->isBound() && b->Winsock1->isBound();
    }
};

// A stand-in partner: a plain socket bound to one local address.
struct RawPeer {
    QUdpSocket socket;

    explicit RawPeer(const QHostAddress& address, quint16 port = 0)
    {
        if (!socket.bind(address, port))
            qWarning("cannot bind %s: %s", qPrintable(address.toString()), qPrintable(socket.errorString()));
    }
    bool send(const QByteArray& datagram, quint16 port, const QHostAddress& to)
    {
        return socket.writeDatagram(datagram, to, port) == datagram.size();
    }
    quint16 port() const { return socket.localPort(); }
};

inline QByteArray message(const std::string& text, std::int32_t caret, float x = 1.5f, float y = -2.25f, float z = 3,
                          std::int32_t angle = 45)
{
    return QByteArray::fromStdString(BuildStateMessage(text, caret, x, y, z, angle));
}

} // namespace linktesting
