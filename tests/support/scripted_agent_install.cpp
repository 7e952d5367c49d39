#include "support/scripted_agent_install.h"

#include "services/app_install_paths.h"
#include "support/agent_fixture.h"

#include <QDir>

ScriptedAgentInstall::ScriptedAgentInstall()
{
    const QString bin = QDir(m_install.path()).filePath(QStringLiteral("bin"));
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

ScriptedAgentInstall::~ScriptedAgentInstall()
{
    sendRequest(url(), "POST", QStringLiteral("/__control/exit"));
    waitUntil([this] { return !answers(); }, 5000);
    AppInstallPaths::setExecutableDirectoryOverride(QString());
}

QUrl ScriptedAgentInstall::url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

bool ScriptedAgentInstall::answers() const { return sendRequest(url(), "GET", QStringLiteral("/health")).contains("ok"); }

void ScriptedAgentInstall::setScript(const Json &script)
{
    const QString path = QDir(m_install.path()).filePath(QStringLiteral("script.json"));
    writeFile(path, QByteArray::fromStdString(script.dump()));
    m_scriptEnv.reset(); // it restores what it found, so the old one goes first
    m_scriptEnv = std::make_unique<ScopedEnv>("SCRIPTED_AGENT_SCRIPT", path.toUtf8());
}

QList<Json> ScriptedAgentInstall::requests(const QString &method, const QString &path) const
{
    QList<Json> out;
    const auto answer = json_read::parse(sendRequest(url(), "GET", QStringLiteral("/__control/requests")));
    const Json data = answer ? json_read::objectOrEmpty(*answer, "data") : Json::object();
    for (const Json &item : json_read::listOrEmpty(data, "items"))
        if (json_read::text(item, "method") == method && json_read::text(item, "path") == path)
            out << item;
    return out;
}

Json ScriptedAgentInstall::lastBody(const QString &method, const QString &path) const
{
    const QList<Json> all = requests(method, path);
    return all.isEmpty() ? Json() : json_read::objectOrEmpty(all.last(), "body");
}

Json ScriptedAgentInstall::emitEvent(const Json &event) const
{
    return json_read::parse(
               sendRequest(url(), "POST", QStringLiteral("/__control/emit"), QByteArray::fromStdString(event.dump())))
        .value_or(Json::object());
}

int scriptedAgentOpenSockets(const QUrl &agent, const QString &sessionId)
{
    const Json answer = json_read::parse(sendRequest(agent, "GET", QStringLiteral("/__control/sockets"))).value_or(Json::object());
    const Json open = json_read::objectOrEmpty(json_read::objectOrEmpty(answer, "data"), "open");
    const Json *count = json_read::member(open, sessionId.toStdString());
    return count && count->is_number_integer() ? count->get<int>() : 0;
}

int ScriptedAgentInstall::openSockets(const QString &sessionId) const { return scriptedAgentOpenSockets(url(), sessionId); }
