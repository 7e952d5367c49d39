/*
 * Puts method calls on top of a messenger that knows only bytes. invokeMethod encodes the call and
 * hands the decoded answer to the callback, while setMethodCallHandler decodes incoming calls and
 * encodes what the handler answers. Bytes that cannot be decoded become error results on either
 * side. The messenger is held as a plain pointer and must outlive the channel's use.
 */
#include "engine/method_channel.h"

namespace engine {

MethodChannel::MethodChannel(BinaryMessenger *messenger, QString name)
    : m_messenger(messenger), m_name(std::move(name))
{
}

void MethodChannel::invokeMethod(const QString &method, const Value &arguments, ResultCallback callback) const
{
    const QByteArray message = codec::encodeMethodCall({method, arguments});
    m_messenger->send(m_name, message, [callback = std::move(callback)](std::optional<QByteArray> reply) {
        if (!callback)
            return;
        if (!reply) {
            callback(std::nullopt);
            return;
        }
        try {
            callback(codec::decodeResult(*reply));
        } catch (const CodecError &e) {
            callback(MethodResult::error(QStringLiteral("bad_answer"), QString::fromUtf8(e.what())));
        }
    });
}

void MethodChannel::setMethodCallHandler(MethodHandler handler) const
{
    // An empty handler is passed on as empty. Wrapped in the lambda below it would count as a
    // handler, and callers would no longer see the channel as unhandled.
    if (!handler) {
        m_messenger->setMessageHandler(m_name, {});
        return;
    }
    m_messenger->setMessageHandler(
        m_name, [handler = std::move(handler)](const QByteArray &message, BinaryReply reply) {
            MethodCall call;
            try {
                call = codec::decodeMethodCall(message);
            } catch (const CodecError &e) {
                reply(codec::encodeResult(
                    MethodResult::error(QStringLiteral("bad_message"), QString::fromUtf8(e.what()))));
                return;
            }
            handler(call, [reply](MethodResult result) { reply(codec::encodeResult(result)); });
        });
}

} // namespace engine
