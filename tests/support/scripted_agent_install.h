#pragma once

#include "support/test_helpers.h"
#include "utils/json_read.h"

#include <QList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// How many event sockets the scripted agent at `agent` holds open for `sessionId`.
int scriptedAgentOpenSockets(const QUrl &agent, const QString &sessionId);

// An install folder whose agent is the scripted agent: the app finds it beside its executable and
// launches it the way it launches the real one. Lives for one test.
class ScriptedAgentInstall {
public:
    ScriptedAgentInstall();
    ~ScriptedAgentInstall();

    int port() const { return m_port; }
    QUrl url() const;
    bool answers() const;
    // The script the next launched agent plays.
    void setScript(const Json &script);
    // Requests the agent received on `path`, oldest first.
    QList<Json> requests(const QString &method, const QString &path) const;
    Json lastBody(const QString &method, const QString &path) const;
    Json emitEvent(const Json &event) const;
    // How many event sockets the agent holds open for `sessionId`: an event emitted before the app
    // subscribed reaches nobody.
    int openSockets(const QString &sessionId) const;

private:
    QTemporaryDir m_install;
    std::unique_ptr<ScopedEnv> m_scriptEnv;
    int m_port = 0;
};
