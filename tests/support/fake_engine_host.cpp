#include "support/fake_engine_host.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>

FakeEngineHost::FakeEngineHost() = default;
FakeEngineHost::~FakeEngineHost() = default;

void FakeEngineHost::serveChannel(const QString &channel)
{
    engine::MethodChannel(&m_messenger, channel)
        .setMethodCallHandler([this, channel](const engine::MethodCall &call, auto reply) {
            m_calls.append({channel, call.method, call.arguments});
            reply(m_answers.value(call.method, engine::MethodResult::notImplemented()));
        });
}

void FakeEngineHost::answer(const QString &method, engine::MethodResult result)
{
    m_answers.insert(method, std::move(result));
}

void FakeEngineHost::stopServing(const QString &channel) { m_messenger.setMessageHandler(channel, {}); }

void FakeEngineHost::setRootWidget(QWidget *root) { m_root.reset(root); }

void FakeEngineHost::runNextFrameCallbacks()
{
    auto callbacks = std::move(m_frameCallbacks);
    m_frameCallbacks.clear();
    for (const auto &cb : callbacks)
        cb();
}

bool FakeEngineHost::requestExit()
{
    if (!m_exitHandler)
        return true;
    auto state = std::make_shared<std::pair<bool, bool>>(false, false); // answered, exit
    m_exitHandler([state](bool value) { *state = {true, value}; });
    QElapsedTimer timer;
    timer.start();
    while (!state->first && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return state->first && state->second;
}
