#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace engine {

// Reply to one message. An empty optional means nobody handles the channel.
using BinaryReply = std::function<void(std::optional<QByteArray>)>;
using BinaryHandler = std::function<void(const QByteArray &message, BinaryReply reply)>;

// Named channels carrying bytes between host and app.
class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;
    virtual void send(const QString &channel, const QByteArray &message, BinaryReply reply) = 0;
    // An empty handler removes the channel's handler.
    virtual void setMessageHandler(const QString &channel, BinaryHandler handler) = 0;
};

// In-process messenger. Messages and replies are delivered from the event loop, never inside
// send(), so a caller is always suspended before its answer arrives.
class LocalMessenger : public QObject, public BinaryMessenger {
    Q_OBJECT
public:
    using QObject::QObject;
    void send(const QString &channel, const QByteArray &message, BinaryReply reply) override;
    void setMessageHandler(const QString &channel, BinaryHandler handler) override;

private:
    QHash<QString, BinaryHandler> m_handlers;
};

} // namespace engine
