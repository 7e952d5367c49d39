#pragma once

// Starts the update-server stand-in (sim/update-server) on a free loopback port. Header-only so
// any test target can use it.

#include "support/node_stand_in.h"
#include "support/test_helpers.h"
#include "utils/json_read.h"

#include <QString>
#include <QStringList>
#include <QUrl>

class UpdateServerSim {
public:
    // `node src/server.js --port 0 --quiet` plus `extraArgs` (e.g. "--release", "1.2.0"); waits
    // for its start lines ("CONTROL" is the last). False with errorText() set when it does not
    // come up in time.
    bool start(const QStringList &extraArgs = {}, int timeoutMs = 15000)
    {
        return m_node.start(QStringLiteral(VELTARO_SOURCE_DIR "/sim/update-server"),
                            QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")} + extraArgs,
                            QStringLiteral("CONTROL"), timeoutMs);
    }
    void stop() { m_node.stop(); }

    QString errorText() const { return m_node.errorText(); }
    QUrl baseUrl() const { return QUrl(m_node.value(QStringLiteral("LISTENING"))); }
    QString manifestUrl() const { return m_node.value(QStringLiteral("MANIFEST")); }
    QString installerUrl() const { return m_node.value(QStringLiteral("INSTALLER")); }
    QString installerSha256() const { return m_node.value(QStringLiteral("SHA256")); }

    // A control route's answer as JSON (an empty object when it was not JSON).
    Json control(const QByteArray &verb, const QString &path, const Json &body = Json()) const
    {
        const QByteArray sent = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
        return json_read::parse(sendRequest(baseUrl(), verb, QStringLiteral("/__control/") + path, sent))
            .value_or(Json::object());
    }
    // Publishes an installer with these bytes as the offered release; its address and digest.
    Json publish(const QString &version, const QByteArray &bytes, bool force = false) const
    {
        Json body = Json::object();
        body["version"] = version.toStdString();
        body["contentBase64"] = bytes.toBase64().toStdString();
        body["force"] = force;
        return control("POST", QStringLiteral("releases"), body);
    }
    void addFault(const Json &rule) const { control("POST", QStringLiteral("faults"), rule); }
    // App-facing requests so far, whose path starts with `prefix`.
    int requestCount(const QString &prefix) const
    {
        const Json answer = control("GET", QStringLiteral("requests"));
        int n = 0;
        for (const Json &entry : json_read::listOrEmpty(answer, "requests"))
            if (json_read::text(entry, "path").startsWith(prefix))
                ++n;
        return n;
    }

private:
    NodeStandIn m_node;
};
