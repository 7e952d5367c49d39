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
    // Where a background download waits for the next start. Empty: "updates/downloads" in the
    // support folder. defaultOptions() on Windows: a folder under the program data folder.
    QString pendingFolder;
    // The pending folder is made with an owner and access list that let only administrators and
    // SYSTEM write, and an installer there is started only while both still hold (Windows; the
    // app runs elevated). defaultOptions() sets it on Windows.
    bool elevatedOnlyPendingFolder = false;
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
    // signature of its exact bytes at the manifest address + ".sig" (base64 text), and a pending
    // update only with that manifest and signature kept in its record and checked again.
    QByteArray manifestPublicKey;
    // Client time-outs; tests shorten them.
    HttpTimeouts timeouts{std::chrono::seconds(15), std::nullopt, std::chrono::seconds(30), std::nullopt};
    // The manifest, its signature and curl's output: at most this many bytes each, and the
    // whole request within the deadline.
    qint64 manifestMaxBytes = qint64(1) << 20;
    std::chrono::milliseconds manifestDeadline{std::chrono::seconds(60)};
    // An installer download.
    qint64 installerMaxBytes = qint64(1) << 30;
    std::chrono::milliseconds installerDeadline{std::chrono::minutes(30)};
    // Later starts that run a pending installer again when the one before did not take.
    int maxInstallRetries = 3;
};

// What a background update came to.
enum class BackgroundUpdate {
    ready,   // a verified installer of the release waits for the next start
    failed,  // not this time; the next tick tries again
    skipped, // its installer ran and did not take too often: left until a newer release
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

    // The manifest when its release is newer than the running version. Also deletes the
    // installers of releases that are superseded now.
    QCoro::Task<std::optional<UpdateInfoModel>> checkForUpdate();
    // Downloads the release in the background for the next start, unless it is there already.
    // A release whose download failed its digest check is not fetched again in this run.
    QCoro::Task<BackgroundUpdate> prepareBackgroundUpdate(UpdateInfoModel manifest);
    // Downloads into the temporary folder; progress as a fraction 0–1 when the size is known.
    // Asked by the user: always fetched again, even after a failed digest check.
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
    // Where background downloads wait (the pending folder).
    QString downloadsFolder() const;
    QString pendingRecordPath() const;
    QString installAttemptPath() const;

    std::optional<_PendingUpdateRecord> _readPendingUpdateRecord();
    bool _writePendingUpdateRecord(const _PendingUpdateRecord &record);
    void _clearPendingUpdate(bool deleteInstaller = false);
    static bool _isNewerVersion(const QString &candidate, const QString &current);
    // The manifest from `address` through the command-line client, with its signature when a key
    // is set; nothing when it fails.
    QCoro::Task<std::optional<UpdateInfoModel>> _fetchJsonViaWindowsCurl(QString address);
    // Deletes installers (release file names only) that no start will run: in the pending folder
    // all but the pending record's, in the temporary folder those not newer than the running
    // version and those older than `offered`.
    void _deleteSupersededInstallers(const QString &running, const QString &offered = {});

private:
    struct InstallAttempt {
        QString version;
        int starts = 0;
        bool skipped = false;
    };

    QCoro::Task<std::optional<UpdateInfoModel>> _fetchLatestJson();
    QCoro::Task<std::optional<QByteArray>> curlGet(QString address);
    // The signature beside `address` when it fits `manifest`; an empty one when no key is set;
    // nothing when it is refused.
    QCoro::Task<std::optional<QByteArray>> signatureFor(QString address, QByteArray manifest, bool viaCurl);
    QCoro::Task<std::optional<QString>> _downloadInstallerToDirectory(UpdateInfoModel manifest, QString folder,
                                                                      std::function<void(double)> onProgress,
                                                                      bool userAsked);
    QCoro::Task<std::optional<QString>> sha256Of(QString path);
    void trace(const QString &line) const;
    // The stack of a failure: expected network failures to the debug category only.
    void traceStack(bool expected) const;
    bool makePendingFolder();
    bool isInsidePendingFolder(const QString &path) const;
    // Why a pending record may not be run, or nothing when it may.
    std::optional<QString> signedRecordProblem(const _PendingUpdateRecord &record) const;
    std::optional<InstallAttempt> readInstallAttempt() const;
    void writeInstallAttempt(const InstallAttempt &attempt) const;
    void clearInstallAttempt() const;

    UpdateServiceOptions m_options;
    std::unique_ptr<HttpClient> m_http;
    // Releases whose download failed its digest check in this run: not fetched again in the
    // background (the user may still ask for it).
    QSet<QString> m_rejectedDownloads;
    // Files being written right now, so two runs never write one file at once.
    QSet<QString> m_downloadsInFlight;
    // Skipped releases already said so in this run.
    QSet<QString> m_skipTraced;
};
