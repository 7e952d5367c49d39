#pragma once

#include "models/pending_update_record.h"
#include "models/update_info_model.h"
#include "utils/http_client.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct UpdateServiceOptions {
    // Manifest addresses, tried in order.
    QStringList manifestUrls;
    // The application-support folder; "updates" lives inside it.
    QString supportFolder;
    // Where a forced update is downloaded.
    QString tempFolder;
    // The running version; throws when it cannot be read.
    std::function<QString()> currentVersion;
    // One diagnostic line; the default writes it to the debug output.
    std::function<void(const QString &line)> trace;
    // The command-line HTTP client used when a TLS handshake fails.
    QString curlProgram;
    std::chrono::milliseconds curlTimeLimit{30000};
    // Starts the installer detached, with its arguments as given; false when it did not start.
    std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
    // Raw Ed25519 public key (32 bytes). When set, a manifest is taken only with a valid detached
    // signature of its exact bytes at the manifest address + ".sig" (base64 text).
    QByteArray manifestPublicKey;
    // Client time-outs; tests shorten them.
    HttpTimeouts timeouts{std::chrono::seconds(15), std::nullopt, std::chrono::seconds(30)};
};

// Keeps the application current: finds a newer release, downloads and verifies its installer,
// and starts it. Nothing here throws; failures end in a trace line and a neutral result.
class UpdateService {
public:
    explicit UpdateService(UpdateServiceOptions options);
    ~UpdateService();

    static UpdateService &instance();
    // The settings of this deployment: "config.ini" over the build's defaults.
    static UpdateServiceOptions defaultOptions();
    // The manifest addresses of this deployment, in order.
    static QStringList configuredManifestUrls();

    // The manifest when its release is newer than the running version.
    QCoro::Task<std::optional<UpdateInfoModel>> checkForUpdate();
    // True when a verified installer of this release waits for the next start.
    QCoro::Task<bool> prepareBackgroundUpdate(UpdateInfoModel manifest);
    // Downloads into the temporary folder; progress as a fraction 0–1 when the size is known.
    QCoro::Task<std::optional<QString>> downloadInstaller(UpdateInfoModel manifest,
                                                          std::function<void(double)> onProgress = {});
    // Starts the installer with the silent switches; ending the process is the caller's task.
    // False when it could not be started.
    bool launchInstallerAndExit(const QString &path);
    // True when it started a pending installer; the caller then ends the process.
    QCoro::Task<bool> applyPendingUpdateIfReady();

    // The silent switches, in the order the installer takes them.
    static QStringList installerSwitches();

    QString updatesFolder() const;
    QString downloadsFolder() const;
    QString pendingRecordPath() const;

    std::optional<_PendingUpdateRecord> _readPendingUpdateRecord();
    bool _writePendingUpdateRecord(const _PendingUpdateRecord &record);
    void _clearPendingUpdate(bool deleteInstaller = false);
    static bool _isNewerVersion(const QString &candidate, const QString &current);

private:
    QCoro::Task<std::optional<UpdateInfoModel>> _fetchLatestJson();
    QCoro::Task<std::optional<Json>> _fetchJsonViaWindowsCurl(QString address);
    QCoro::Task<std::optional<QByteArray>> curlGet(QString address);
    // True when no key is configured, or the signature beside `address` fits `manifest`.
    QCoro::Task<bool> signatureAccepts(QString address, QByteArray manifest, bool viaCurl);
    QCoro::Task<std::optional<QString>> _downloadInstallerToDirectory(UpdateInfoModel manifest, QString folder,
                                                                      std::function<void(double)> onProgress);
    QCoro::Task<std::optional<QString>> sha256Of(QString path);
    void trace(const QString &line) const;
    bool isInsideDownloads(const QString &path) const;
    std::optional<QString> readAttemptedVersion() const;
    void writeAttemptedVersion(const QString &version) const;
    void clearAttemptedVersion() const;

    UpdateServiceOptions m_options;
    std::unique_ptr<HttpClient> m_http;
    // Releases whose download failed its digest check in this run: not fetched again.
    QSet<QString> m_rejectedDownloads;
    // Files being written right now, so two runs never write one file at once.
    QSet<QString> m_downloadsInFlight;
};
