#pragma once

#include "engine/engine_host.h"
#include "engine/method_channel.h"

#include <QHash>
#include <QList>

#include <memory>

// An EngineHost for tests: records what the app asks of the window and answers from a script.
class FakeEngineHost : public engine::EngineHost {
public:
    struct Call {
        QString channel;
        QString method;
        engine::Value arguments;
    };

    FakeEngineHost();
    ~FakeEngineHost() override;

    // Serve `channel`; methods without a scripted answer get "not implemented".
    void serveChannel(const QString &channel);
    void answer(const QString &method, engine::MethodResult result);
    // Removes the channel's handler: calls then find nobody listening.
    void stopServing(const QString &channel);

    const QList<Call> &calls() const { return m_calls; }
    QWidget *rootWidget() const { return m_root.get(); }
    int exitCode() const { return m_exitCode; }
    void runNextFrameCallbacks();
    // Asks the app whether it may exit; returns true once it answered "exit".
    bool requestExit();

    engine::BinaryMessenger *messenger() override { return &m_messenger; }
    void setRootWidget(QWidget *root) override;
    QWidget *rootParent() override { return nullptr; }
    void setExitRequestHandler(ExitRequestHandler handler) override { m_exitHandler = std::move(handler); }
    void requestNextFrameCallback(std::function<void()> callback) override { m_frameCallbacks.push_back(callback); }
    void setUiErrorHook(ErrorHook hook) override { m_uiErrorHook = std::move(hook); }
    QString productVersion() const override { return QStringLiteral("1.1.16"); }
    QStringList arguments() const override { return {}; }
    void exitProcess(int code) override { m_exitCode = code; }

    ErrorHook uiErrorHook() const { return m_uiErrorHook; }

private:
    engine::LocalMessenger m_messenger;
    QHash<QString, engine::MethodResult> m_answers;
    QList<Call> m_calls;
    std::unique_ptr<QWidget> m_root;
    ExitRequestHandler m_exitHandler;
    std::vector<std::function<void()>> m_frameCallbacks;
    ErrorHook m_uiErrorHook;
    int m_exitCode = -1;
};
