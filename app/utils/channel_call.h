#pragma once

#include "engine/method_channel.h"
#include "utils/app_exception.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <optional>

// Raised for an error answer from the other side of a channel.
class PlatformException : public AppException {
public:
    PlatformException(QString code, QString message)
        : AppException(QStringLiteral("PlatformException"), QStringLiteral("%1, %2").arg(code, message)),
          m_code(std::move(code))
    {
    }
    const QString &code() const { return m_code; }

private:
    QString m_code;
};

// Raised when nobody handles the channel, or the method is unknown there.
class MissingPluginException : public AppException {
public:
    explicit MissingPluginException(QString message)
        : AppException(QStringLiteral("MissingPluginException"), std::move(message))
    {
    }
};

// Awaits one method call. Kept as a named local inside callChannel(): co_awaiting it as a
// temporary lets GCC 12 destroy it before the answer arrives.
struct ChannelCallAwaiter {
    const engine::MethodChannel &channel;
    QString method;
    engine::Value arguments;
    std::optional<engine::MethodResult> result;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        channel.invokeMethod(method, arguments, [this, handle](std::optional<engine::MethodResult> answer) {
            result = std::move(answer);
            handle.resume();
        });
    }
    std::optional<engine::MethodResult> await_resume() { return std::move(result); }
};

// The answer of `method`, or nothing when no handler exists. The messenger answers from the
// event loop, so the caller is always suspended first.
QCoro::Task<std::optional<engine::MethodResult>> callChannel(const engine::MethodChannel &channel, QString method,
                                                             engine::Value arguments = {});
