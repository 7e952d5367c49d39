#pragma once

// What the workbench tests share: a signed-in merchant at the merchant-backend stand-in, and an
// agent folder beside the app's "executable" that runs the scripted agent, so the screen launches
// it in the agent's place on a free port. Tests script the agent, emit events through it and read
// back the requests it received.

#include "config/app_config.h"
#include "pages/workbench_page/workbench_controller.h"
#include "services/agent_profile_sync.h"
#include "services/app_install_paths.h"
#include "services/storage_service.h"
#include "support/agent_fixture.h"
#include "support/merchant_backend_sim.h"
#include "support/scripted_agent_install.h"
#include "support/signed_in_merchant.h"
#include "support/suite_stand_in.h"
#include "support/test_helpers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

template<typename Suite>
class WorkbenchAgentSuite : public SuiteWithStandIn<Suite, MerchantBackendSim> {
    using Base = SuiteWithStandIn<Suite, MerchantBackendSim>;

public:
    static QStringList standInArguments() { return {QStringLiteral("--control")}; }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(Base::s_sim && Base::s_sim->isRunning());
        clearFaults();
        AgentProfileSync::setDataFolderForTests(QDir(m_agentData.path()).filePath(QStringLiteral("src/data")));
        signInAtStandIn(*Base::s_sim, m_work.path(), m_documents.path());
        // The agent folder the app finds beside its executable runs the scripted agent.
        const QString bin = m_bin = QDir(m_install.path()).filePath(QStringLiteral("bin"));
        writeFile(bin + QStringLiteral("/agent/package.json"), R"({"name":"agent","type":"module","private":true})");
        writeFile(bin + QStringLiteral("/agent/src/index.js"),
                  "import '" + QUrl::fromLocalFile(QStringLiteral(VELTARO_SOURCE_DIR "/sim/scripted-agent/src/main.js"))
                                   .toString()
                                   .toUtf8()
                      + "';\n");
        AppInstallPaths::setExecutableDirectoryOverride(bin);
        m_port = agent_fixture::freePort();
        setScript(Json::object());
    }

    void TearDown() override
    {
        closeScreen();
        sendRequest(agentUrl(), "POST", QStringLiteral("/__control/exit"));
        waitUntil([this] { return !agentAnswers(); }, 5000);
        clearFaults();
        AppInstallPaths::setExecutableDirectoryOverride(QString());
        AgentProfileSync::setDataFolderForTests(std::nullopt);
        StorageService::resetInstance();
        AppConfig::resetForTests();
    }

    // The screen or controller under test goes away before the agent does.
    virtual void closeScreen() {}

    // How a test's screen reaches the agent: its port and short waits.
    WorkbenchPageOptions pageOptions(bool arrange = false) const
    {
        WorkbenchPageOptions options;
        options.agent.port = m_port;
        options.agent.startWait = std::chrono::milliseconds(15000);
        options.agent.recoveryWait = std::chrono::milliseconds(3000);
        options.agent.pollInterval = std::chrono::milliseconds(100);
        options.entryPages = m_entryPages;
        options.arrangeWindows = arrange;
        return options;
    }

    QUrl agentUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    bool agentAnswers() const { return sendRequest(agentUrl(), "GET", QStringLiteral("/health")).contains("ok"); }

    // A fault of the merchant backend, e.g. a delayed or refused profile.
    static void addFault(const QByteArray &fault)
    {
        sendRequest(Base::s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"), fault);
    }
    static void clearFaults() { sendRequest(Base::s_sim->baseUrl(), "DELETE", QStringLiteral("/__sim/faults")); }

public:
    // The script the next launched agent plays.
    void setScript(const Json &script)
    {
        const QString path = QDir(m_install.path()).filePath(QStringLiteral("script.json"));
        writeFile(path, QByteArray::fromStdString(script.dump()));
        m_scriptEnv.reset(); // it restores what it found, so the old one goes first
        m_scriptEnv = std::make_unique<ScopedEnv>("SCRIPTED_AGENT_SCRIPT", path.toUtf8());
    }

protected:
    Json emitEvent(const Json &event)
    {
        return json_read::parse(sendRequest(agentUrl(), "POST", QStringLiteral("/__control/emit"),
                                            QByteArray::fromStdString(event.dump())))
            .value_or(Json::object());
    }

    // The scripted agent keeps no backlog for a socket that connects later (the real one replays
    // its recent events): a test that emits right after a start waits for the screen's socket.
    bool waitForEventSocket(const QString &sessionId, int timeoutMs = 10000) const
    {
        return waitUntil([this, sessionId] { return scriptedAgentOpenSockets(agentUrl(), sessionId) > 0; }, timeoutMs);
    }

    // Requests the agent received on `path`, oldest first.
    QList<Json> requests(const QString &method, const QString &path) const
    {
        QList<Json> out;
        const auto answer = json_read::parse(sendRequest(agentUrl(), "GET", QStringLiteral("/__control/requests")));
        const Json data = answer ? json_read::objectOrEmpty(*answer, "data") : Json::object();
        for (const Json &item : json_read::listOrEmpty(data, "items"))
            if (json_read::text(item, "method") == method && json_read::text(item, "path") == path)
                out << item;
        return out;
    }
    Json lastBody(const QString &method, const QString &path) const
    {
        const QList<Json> all = requests(method, path);
        return all.isEmpty() ? Json() : json_read::objectOrEmpty(all.last(), "body");
    }

public:
    QTemporaryDir m_home;
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
    QTemporaryDir m_work;
    ScopedCwd m_cwd{m_work.path()};
    QTemporaryDir m_documents;
    QTemporaryDir m_agentData;
    QTemporaryDir m_install;
    std::unique_ptr<ScopedEnv> m_scriptEnv;
    QString m_bin;
    int m_port = 0;
    WorkbenchEntryPages m_entryPages{QStringLiteral("http://127.0.0.1:1/lianlian/signin"),
                                     QStringLiteral("http://127.0.0.1:1/lianlian/signup")};
};

// An agent event that names a step.
inline Json workbenchStepEvent(const char *event, const char *code, const char *name, Json extra = Json::object())
{
    Json payload = {{"stepCode", code}, {"stepName", name}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        payload[it.key()] = it.value();
    return {{"event", event}, {"level", "STEP"}, {"message", name}, {"payload", payload}};
}
