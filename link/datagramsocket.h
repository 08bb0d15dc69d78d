// One UDP datagram socket with the members the main window uses.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdint>

class QUdpSocket;

class DatagramSocket : public QObject {
    Q_OBJECT

public:
    explicit DatagramSocket(QObject* parent = nullptr);
    ~DatagramSocket() override;

    std::int32_t Protocol = 0;   // 1: UDP, the only protocol this socket speaks
    QString RemoteHost;          // where SendData sends
    std::int32_t RemotePort = 0;

    // Binds to the port that `localPort` names, on all local addresses. False on failure, with
    // the cause in errorString().
    bool Bind(const QString& localPort);
    void Close();
    // Sends the bytes as one datagram to RemoteHost and RemotePort. False on failure.
    bool SendData(const QByteArray& data);
    // Hands over the datagram that raised DataArrival, whole.
    void GetData(QByteArray& data);
    // Where the datagram GetData handed over came from.
    QHostAddress RemoteHostIP() const { return lastSender_; }

    bool isBound() const;
    QString errorString() const { return error_; }

signals:
    void DataArrival(std::int32_t bytesTotal);

private:
    QUdpSocket* socket_ = nullptr;
    QByteArray pending_;
    QHostAddress lastSender_;
    QString error_;
};
