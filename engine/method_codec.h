#pragma once

#include "engine/value.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace engine {

class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MethodCall {
    QString method;
    Value arguments;
};

// What a method answered: success with a value, an error, or "no such method".
struct MethodResult {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    Value value;          // success value, or error details
    QString errorCode;
    QString errorMessage;

    static MethodResult success(Value v = {}) { return {Kind::Success, std::move(v), {}, {}}; }
    static MethodResult error(QString code, QString message, Value details = {})
    {
        return {Kind::Error, std::move(details), std::move(code), std::move(message)};
    }
    static MethodResult notImplemented() { return {}; }
    bool isSuccess() const { return kind == Kind::Success; }
};

// The byte format shared by host and app. Values are tagged; sizes are compact; doubles are
// aligned to 8 bytes from the start of the message.
namespace codec {
QByteArray encodeValue(const Value &value);
Value decodeValue(const QByteArray &bytes);   // throws CodecError

QByteArray encodeMethodCall(const MethodCall &call);
MethodCall decodeMethodCall(const QByteArray &bytes);   // throws CodecError

QByteArray encodeResult(const MethodResult &result);
MethodResult decodeResult(const QByteArray &bytes);   // throws CodecError
} // namespace codec

} // namespace engine
