/*
 * Carries messages between host and app inside one process by way of Qt's event loop. send()
 * queues the handler's call, and the answer is queued in turn, so a reply takes two trips through
 * the loop. Handlers sit in a table by channel name, which is read at delivery: one set after
 * send() but before delivery still gets the message.
 */
#include "engine/messenger.h"

#include <QPointer>

#include <memory>

namespace engine {

void LocalMessenger::send(const QString &channel, const QByteArray &message, BinaryReply reply)
{
    // Becomes null if the messenger is destroyed, so a handler answering late has its answer
    // dropped.
    QPointer<LocalMessenger> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, channel, message, reply = std::move(reply)]() mutable {
            const auto deliver = [self, reply](std::optional<QByteArray> answer) {
                if (!reply || !self)
                    return;
                QMetaObject::invokeMethod(self, [reply, answer]() { reply(answer); }, Qt::QueuedConnection);
            };
            const auto it = self->m_handlers.constFind(channel);
            if (it == self->m_handlers.constEnd() || !*it) {
                deliver(std::nullopt);
                return;
            }
            // Guarantee exactly one answer even if the handler drops the callback.
            auto answered = std::make_shared<bool>(false);
            // The copy keeps the handler alive if it replaces or removes itself during the call.
            BinaryHandler handler = *it;
            handler(message, [deliver, answered](std::optional<QByteArray> answer) {
                if (*answered)
                    return;
                *answered = true;
                deliver(std::move(answer));
            });
        },
        Qt::QueuedConnection);
}

void LocalMessenger::setMessageHandler(const QString &channel, BinaryHandler handler)
{
    if (handler)
        m_handlers.insert(channel, std::move(handler));
    else
        m_handlers.remove(channel);
}

} // namespace engine
