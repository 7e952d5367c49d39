#include "utils/channel_call.h"

QCoro::Task<std::optional<engine::MethodResult>> callChannel(const engine::MethodChannel &channel, QString method,
                                                             engine::Value arguments)
{
    ChannelCallAwaiter call{channel, std::move(method), std::move(arguments), std::nullopt};
    co_return co_await call;
}
