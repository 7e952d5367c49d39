/*
 * Passes the engine's requests on to the window and the application, while the messenger and the
 * start arguments are kept here.
 */
#pragma once

#include "engine/engine_host.h"
#include "engine/messenger.h"

class HostApplication;
class HostWindow;

// The host's side of the engine boundary.
class EngineHostImpl : public engine::EngineHost {
public:
    EngineHostImpl(HostApplication *application, HostWindow *window, QStringList arguments);

    // Points into this object, so it is valid only as long as the host lives.
    engine::BinaryMessenger *messenger() override { return &m_messenger; }
    void setRootWidget(QWidget *root) override;
    QWidget *rootParent() override;
    void setExitRequestHandler(ExitRequestHandler handler) override;
    void requestNextFrameCallback(std::function<void()> callback) override;
    void setUiErrorHook(ErrorHook hook) override;
    QString productVersion() const override;
    QStringList arguments() const override { return m_arguments; }
    void exitProcess(int code) override;

private:
    // Neither object is owned or deleted here; both must be alive whenever a call is forwarded to
    // them.
    HostApplication *m_application;
    HostWindow *m_window;
    QStringList m_arguments;
    engine::LocalMessenger m_messenger;
};
