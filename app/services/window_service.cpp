#include "services/window_service.h"

#include "engine/method_channel.h"
#include "utils/channel_call.h"

#include <cmath>
#include <memory>

namespace {

std::unique_ptr<engine::MethodChannel> &channelSlot()
{
    static std::unique_ptr<engine::MethodChannel> channel;
    return channel;
}

engine::Value integerValue(qint64 v)
{
    if (v >= INT32_MIN && v <= INT32_MAX)
        return engine::Value(int32_t(v));
    return engine::Value(int64_t(v));
}

// Numbers the host may send for a coordinate.
std::optional<double> numberOf(const engine::Value &v)
{
    if (v.isInt32())
        return v.toInt32();
    if (v.isInt64())
        return double(v.toInt64());
    if (v.isDouble())
        return v.toDouble();
    return std::nullopt;
}

const QRectF kFallbackRect(0, 0, 1280, 820);

} // namespace

void WindowService::attach(engine::BinaryMessenger *messenger)
{
    channelSlot() = messenger ? std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(kChannelName))
                              : nullptr;
}

qint64 WindowService::roundHalfAwayFromZero(double value)
{
    return qint64(std::round(value));
}

QCoro::Task<void> WindowService::ensureInitialized()
{
    // The host creates the channel before the app runs; nothing to wait for.
    co_return;
}

QCoro::Task<void> WindowService::prepareLoginWindow() { return setLoginWindow(); }
QCoro::Task<void> WindowService::setLoginWindow() { return _invoke("setLoginWindow"); }
QCoro::Task<void> WindowService::setMainWindow() { return _invoke("setMainWindow"); }
QCoro::Task<void> WindowService::maximize() { return _invoke("maximize"); }
QCoro::Task<void> WindowService::unmaximize() { return _invoke("unmaximize"); }
QCoro::Task<void> WindowService::restore() { return _invoke("restore"); }
QCoro::Task<void> WindowService::show() { return _invoke("show"); }
QCoro::Task<void> WindowService::focus() { return _invoke("focus"); }
QCoro::Task<void> WindowService::startDragging() { return _invoke("startDragging"); }
QCoro::Task<void> WindowService::closeWindow() { return _invoke("closeWindow"); }

QCoro::Task<bool> WindowService::isMaximized() { return _invokeBool("isMaximized"); }
QCoro::Task<bool> WindowService::isMinimized() { return _invokeBool("isMinimized"); }

QCoro::Task<void> WindowService::setResizable(bool value)
{
    return _invokeWithArguments("setResizable", engine::Value(engine::makeMap({{"value", value}})));
}

QCoro::Task<void> WindowService::setAlwaysOnTop(bool value)
{
    return _invokeWithArguments("setAlwaysOnTop", engine::Value(engine::makeMap({{"value", value}})));
}

QCoro::Task<void> WindowService::setMinimumSize(QSizeF size)
{
    return _invokeWithArguments("setMinimumSize",
                                  engine::Value(engine::makeMap({{"width", integerValue(roundHalfAwayFromZero(size.width()))},
                                                    {"height", integerValue(roundHalfAwayFromZero(size.height()))}})));
}

QCoro::Task<void> WindowService::setBounds(QRectF rect)
{
    // Width and height come from the edges, so a rectangle built from edges round-trips exactly.
    const double left = rect.left();
    const double top = rect.top();
    const double right = rect.left() + rect.width();
    const double bottom = rect.top() + rect.height();
    return _invokeWithArguments(
        "setBounds", engine::Value(engine::makeMap({{"left", integerValue(roundHalfAwayFromZero(left))},
                                       {"top", integerValue(roundHalfAwayFromZero(top))},
                                       {"width", integerValue(roundHalfAwayFromZero(right - left))},
                                       {"height", integerValue(roundHalfAwayFromZero(bottom - top))}})));
}

QCoro::Task<QRectF> WindowService::getBounds() { return _invokeRect("getBounds"); }
QCoro::Task<QRectF> WindowService::getMonitorWorkArea() { return _invokeRect("getMonitorWorkArea"); }

QCoro::Task<void> WindowService::_invoke(const char *method)
{
    const auto &channel = channelSlot();
    if (!channel)
        co_return;
    // Any answer, including errors and "not implemented", completes the call.
    co_await callChannel(*channel, QString::fromLatin1(method));
}

QCoro::Task<bool> WindowService::_invokeBool(const char *method)
{
    const auto &channel = channelSlot();
    if (!channel)
        co_return false;
    const auto answer = co_await callChannel(*channel, QString::fromLatin1(method));
    if (!answer || !answer->isSuccess() || !answer->value.isBool())
        co_return false;
    co_return answer->value.toBool();
}

QCoro::Task<void> WindowService::_invokeWithArguments(const char *method, engine::Value arguments)
{
    const auto &channel = channelSlot();
    if (!channel)
        throw MissingPluginException(QStringLiteral("No implementation found for method %1 on channel %2")
                                         .arg(QString::fromLatin1(method), QString::fromLatin1(kChannelName)));
    const auto answer = co_await callChannel(*channel, QString::fromLatin1(method), std::move(arguments));
    if (!answer || answer->kind == engine::MethodResult::Kind::NotImplemented)
        throw MissingPluginException(QStringLiteral("No implementation found for method %1 on channel %2")
                                         .arg(QString::fromLatin1(method), QString::fromLatin1(kChannelName)));
    if (answer->kind == engine::MethodResult::Kind::Error)
        throw PlatformException(answer->errorCode, answer->errorMessage);
}

QCoro::Task<QRectF> WindowService::_invokeRect(const char *method)
{
    const auto &channel = channelSlot();
    if (!channel)
        co_return kFallbackRect;
    const auto answer = co_await callChannel(*channel, QString::fromLatin1(method));
    if (!answer || !answer->isSuccess())
        co_return kFallbackRect;
    const engine::Value &value = answer->value;
    if (value.isNull())
        co_return kFallbackRect;
    if (!value.isMap())
        co_return kFallbackRect;
    double parts[4] = {0, 0, 1280, 820};
    const char *names[4] = {"left", "top", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const engine::Value *member = value.find(QString::fromLatin1(names[i]));
        if (!member || member->isNull())
            continue;
        const auto number = numberOf(*member);
        if (!number)
            co_return kFallbackRect; // a wrong type is an error: the whole fallback applies
        parts[i] = *number;
    }
    co_return QRectF(parts[0], parts[1], parts[2], parts[3]);
}
