#pragma once

#include "engine/messenger.h"
#include "engine/method_codec.h"

#include <functional>
#include <optional>

namespace engine {

// A channel speaking method calls over a messenger.
class MethodChannel {
public:
    // No handler on the other side: the answer is absent.
    using ResultCallback = std::function<void(std::optional<MethodResult>)>;
    using MethodHandler = std::function<void(const MethodCall &call, std::function<void(MethodResult)> answer)>;

    MethodChannel(BinaryMessenger *messenger, QString name);

    const QString &name() const { return m_name; }
    // An answer that cannot be decoded arrives as an error with code "bad_answer".
    void invokeMethod(const QString &method, const Value &arguments, ResultCallback callback) const;
    void setMethodCallHandler(MethodHandler handler) const;

private:
    BinaryMessenger *m_messenger;
    QString m_name;
};

} // namespace engine
