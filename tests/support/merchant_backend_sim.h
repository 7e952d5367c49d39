#pragma once

// Starts the merchant-backend stand-in (sim/merchant-backend) on a free loopback port with its
// own temporary data folder, for tests that need the real flows. Header-only so any test target
// can use it without a build change.

#include "support/node_stand_in.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class MerchantBackendSim {
public:
    // Starts `node src/server.js --port 0 --data <temp>` plus `extraArgs` (e.g. "--control",
    // "--ocr-pending-polls", "0") and waits for its start lines. False with errorText() set when
    // it does not come up within `timeoutMs`.
    bool start(const QStringList &extraArgs = {}, int timeoutMs = 15000)
    {
        m_dataDir = std::make_unique<QTemporaryDir>();
        if (!m_dataDir->isValid())
            return m_node.fail(QStringLiteral("no temporary data folder"));
        const QStringList args = QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                                             m_dataDir->path()}
            + extraArgs;
        // "CONTROL" is the last start line.
        if (!m_node.start(simDirectory(), args, QStringLiteral("CONTROL"), timeoutMs))
            return false;
        if (!baseUrl().isValid() || baseUrl().port() <= 0)
            return m_node.fail(QStringLiteral("bad LISTENING line: ") + value(QStringLiteral("LISTENING")));
        return true;
    }

    void stop() { m_node.stop(); }
    bool isRunning() const { return m_node.isRunning(); }
    QString errorText() const { return m_node.errorText(); }

    // "http://127.0.0.1:PORT", no trailing slash: the value for zemblyBaseUrl.
    QString baseUrlText() const { return value(QStringLiteral("LISTENING")); }
    QUrl baseUrl() const { return QUrl(baseUrlText()); }
    QString username() const { return value(QStringLiteral("DEMO_USERNAME")); }
    QString password() const { return value(QStringLiteral("DEMO_PASSWORD")); }
    // The demo merchant's device address (the open-account base).
    QString deviceUrl() const { return value(QStringLiteral("DEVICE")); }
    QString dataDir() const { return m_dataDir ? m_dataDir->path() : QString(); }
    // Any start line by its key.
    QString value(const QString &key) const { return m_node.value(key); }

    static QString simDirectory() { return QStringLiteral(VELTARO_SOURCE_DIR "/sim/merchant-backend"); }

private:
    // Declared first so the stand-in stops before its data folder goes.
    std::unique_ptr<QTemporaryDir> m_dataDir;
    NodeStandIn m_node;
};
