#include "datagramsocket.h"

DatagramSocket::DatagramSocket(QObject* parent) : QObject(parent) {}
DatagramSocket::~DatagramSocket() = default;
bool DatagramSocket::Bind(const QString&) { return false; }
void DatagramSocket::Close() {}
bool DatagramSocket::SendData(const QByteArray&) { return false; }
void DatagramSocket::GetData(QByteArray& data) { data = pending_; }
bool DatagramSocket::isBound() const { return false; }
