#include "services/update_service.h"

#include "config/app_config.h"
#include "my_app.h"
#include "platform/off_thread.h"
#include "services/update_service_folders.h"
#include "utils/ed25519.h"
#include "utils/stack_trace.h"
#include "utils/startup_log.h"

#include <QCoro/QCoroProcess>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

Q_LOGGING_CATEGORY(lcUpdate, "veltaro.update")
// The stack of a failure the network explains (a refused connection, a time-out): of use while
// debugging only, so off unless QT_LOGGING_RULES="veltaro.update.stack.debug=true".
Q_LOGGING_CATEGORY(lcUpdateStack, "veltaro.update.stack", QtInfoMsg)

namespace {

const QString kManifestPath = QStringLiteral("/desktop/win/latest.json");

// The error being handled, as the logs write it.
QString errorText()
{
    return describeException(std::current_exception()).text;
}

// Handshake failures only: a rejected certificate must not be retried through another client.
bool isTlsHandshakeFailure(const HttpError &error)
{
    if (error.kind() == HttpErrorKind::BadCertificate)
        return false;
    const QString text = error.message();
    return text.contains(QStringLiteral("handshake"), Qt::CaseInsensitive)
        || text.contains(QStringLiteral("HandshakeException"))
        || text.contains(QStringLiteral("Connection terminated during handshake"));
}

// Update traffic goes over TLS; plain HTTP only to this machine, where the test servers live.
bool isAllowedAddress(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https"))
        return true;
    if (scheme != QStringLiteral("http"))
        return false;
    const QString host = url.host().toLower();
    return host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost") || host == QStringLiteral("::1");
}

QString runningVersionFromHost()
{
    const QString version = MyApp::productVersion().trimmed();
    if (version.isEmpty())
        throw std::runtime_error("the program carries no version");
    return version.section(QLatin1Char('+'), 0, 0);
}

bool startDetachedDirectly(const QString &program, const QStringList &arguments)
{
    // Never through a shell: the path and switches reach the installer exactly as given.
    return QProcess::startDetached(program, arguments, QFileInfo(program).absolutePath());
}

HttpStatusRule successOnly()
{
    return [](int status) { return status >= 200 && status < 300; };
}

// The release an installer file belongs to, from its name; nothing for any other file.
std::optional<QString> installerNameVersion(const QString &fileName)
{
    static const QRegularExpression name(
        QStringLiteral("^(?:Tavrel|Veltaro)-([0-9]+\\.[0-9]+\\.[0-9]+)-(?:windows\\.exe|macos\\.dmg|linux\\.run)$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = name.match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

bool sameVersion(const QString &a, const QString &b)
{
    return !::_isNewerVersion(a, b) && !::_isNewerVersion(b, a);
}

QString canonical(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

} // namespace

UpdateService::UpdateService(UpdateServiceOptions options) : m_options(std::move(options))
{
    if (!m_options.currentVersion)
        m_options.currentVersion = &runningVersionFromHost;
    if (!m_options.startDetached)
        m_options.startDetached = &startDetachedDirectly;
    if (m_options.tempFolder.isEmpty())
        m_options.tempFolder = QDir::tempPath();
    if (m_options.curlProgram.isEmpty()) {
#ifdef Q_OS_WIN
        m_options.curlProgram = QStringLiteral("curl.exe");
#else
        m_options.curlProgram = QStringLiteral("curl");
#endif
    }
    HttpClientOptions http;
    http.timeouts = m_options.timeouts;
    http.followRedirects = true;
    http.acceptStatus = [](int status) { return status < 500; };
    http.defaultHeaders = HttpHeaders{
        {"User-Agent",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"},
        {"Accept", "application/json,*/*;q=0.8"},
    };
    // Whatever this client reads into memory is a manifest or its signature.
    http.maxBodyBytes = m_options.manifestMaxBytes;
    m_http = std::make_unique<HttpClient>(std::move(http));
}

UpdateService::~UpdateService() = default;

UpdateService &UpdateService::instance()
{
    static UpdateService service(defaultOptions());
    return service;
}

QStringList UpdateService::configuredManifestUrls()
{
    QStringList urls;
    urls << AppConfig::_readIniValue(QStringLiteral("updateManifestUrl"))
                .value_or(QStringLiteral(VELTARO_DEFAULT_UPDATE_BASE_URL) + kManifestPath);
    const QString alternates = AppConfig::_readIniValue(QStringLiteral("updateManifestAlternates"))
                                   .value_or(QStringLiteral(VELTARO_UPDATE_MANIFEST_ALTERNATES));
    for (const QString &item : alternates.split(QLatin1Char(','))) {
        const QString trimmed = item.trimmed();
        if (!trimmed.isEmpty())
            urls << trimmed;
    }
    return urls;
}

UpdateServiceOptions UpdateService::defaultOptions()
{
    UpdateServiceOptions options;
    options.manifestUrls = configuredManifestUrls();
    options.supportFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Windows: the app runs elevated and starts a pending installer with those rights, so the
    // installer waits where the user's other programs cannot write.
    options.pendingFolder = update_folders::elevatedPendingFolder();
    options.elevatedOnlyPendingFolder = !options.pendingFolder.isEmpty();
    // A build setting only: whoever can edit config.ini must not be able to swap the key.
    options.manifestPublicKey = QByteArray::fromBase64(QByteArrayLiteral(VELTARO_UPDATE_SIGNING_KEY));
    return options;
}

QStringList UpdateService::installerSwitches()
{
    return {QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/NORESTART"),
            QStringLiteral("/CLOSEAPPLICATIONS"), QStringLiteral("/RESTARTAPPLICATIONS")};
}

QString UpdateService::updatesFolder() const { return QDir(m_options.supportFolder).filePath(QStringLiteral("updates")); }
QString UpdateService::downloadsFolder() const
{
    if (!m_options.pendingFolder.isEmpty())
        return m_options.pendingFolder;
    return QDir(updatesFolder()).filePath(QStringLiteral("downloads"));
}
QString UpdateService::pendingRecordPath() const
{
    return QDir(updatesFolder()).filePath(QStringLiteral("pending_update.json"));
}
QString UpdateService::installAttemptPath() const
{
    return QDir(updatesFolder()).filePath(QStringLiteral("install_attempt.json"));
}

void UpdateService::trace(const QString &line) const
{
    if (m_options.trace)
        m_options.trace(line);
    else
        qCInfo(lcUpdate).noquote() << line;
}

void UpdateService::traceStack(bool expected) const
{
    if (expected)
        qCDebug(lcUpdateStack).noquote() << QStringLiteral("堆栈: ") + captureStackTrace();
    else
        trace(QStringLiteral("堆栈: ") + captureStackTrace());
}

bool UpdateService::_isNewerVersion(const QString &candidate, const QString &current)
{
    return ::_isNewerVersion(candidate, current);
}

QCoro::Task<std::optional<UpdateInfoModel>> UpdateService::checkForUpdate()
{
    QString running;
    try {
        running = m_options.currentVersion();
    } catch (const std::exception &) {
        trace(QStringLiteral("获取当前版本失败: ") + errorText());
        traceStack(false);
        co_return std::nullopt;
    }
    trace(QStringLiteral("当前应用版本: ") + running);

    auto fetching = _fetchLatestJson();
    std::optional<UpdateInfoModel> manifest = co_await std::move(fetching);
    if (!manifest) {
        trace(QStringLiteral("所有 latest.json 地址均请求失败（网络异常或服务器 TLS 异常）"));
        _deleteSupersededInstallers(running);
        co_return std::nullopt;
    }
    trace(QStringLiteral("远端版本: ") + manifest->version);
    // "V1.2.0" is the same release as "v1.2.0".
    const QString remote = manifest->normalizedVersion();
    trace(QStringLiteral("远端版本(去v): ") + remote + QStringLiteral(", 当前版本: ") + running);
    const bool newer = ::_isNewerVersion(remote, running);
    trace(QStringLiteral("是否有新版本: ") + (newer ? QStringLiteral("true") : QStringLiteral("false")));
    _deleteSupersededInstallers(running, newer ? remote : QString());
    if (!newer)
        co_return std::nullopt;
    co_return manifest;
}

QCoro::Task<std::optional<UpdateInfoModel>> UpdateService::_fetchLatestJson()
{
    const QStringList addresses = m_options.manifestUrls;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const QString address = addresses[i];
        const bool last = i + 1 == addresses.size();
        trace(QStringLiteral("正在请求 ") + address + QStringLiteral(" ..."));
        if (!isAllowedAddress(QUrl(address))) {
            trace(QStringLiteral("请求失败 (") + address + QStringLiteral("): 只接受 https 地址"));
            continue;
        }
        std::optional<QString> failure;
        bool tlsFailure = false;
        bool networkFailure = false;
        try {
            HttpRequest request;
            request.url = address;
            request.maxBodyBytes = m_options.manifestMaxBytes;
            request.timeouts.total = m_options.manifestDeadline;
            auto sending = m_http->send(std::move(request));
            const HttpResponse response = co_await std::move(sending);
            trace(QStringLiteral("HTTP status: ") + QString::number(response.status));
            if (response.status == 200 && !response.body.isEmpty()) {
                auto checking = signatureFor(address, response.body, false);
                const std::optional<QByteArray> signature = co_await std::move(checking);
                if (!signature)
                    continue;
                const std::optional<Json> json = json_read::parse(response.body);
                if (!json)
                    throw UpdateManifestError("latest.json is not valid JSON");
                UpdateInfoModel manifest = UpdateInfoModel::fromJson(*json);
                if (!signature->isEmpty()) {
                    manifest.signedBytes = response.body;
                    manifest.signature = *signature;
                }
                co_return manifest;
            }
            trace(QStringLiteral("HTTP status 非 200 或 data 为空"));
            continue;
        } catch (const HttpError &error) {
            failure = error.message();
            tlsFailure = isTlsHandshakeFailure(error);
            networkFailure = true;
        } catch (const std::exception &) {
            failure = errorText();
        }
        trace(QStringLiteral("请求失败 (") + address + QStringLiteral("): ") + *failure);
        if (tlsFailure) {
            trace(QStringLiteral("检测到 TLS 握手类错误，尝试使用 curl.exe(Schannel) 回退..."));
            auto viaCurl = _fetchJsonViaWindowsCurl(address);
            std::optional<UpdateInfoModel> manifest = co_await std::move(viaCurl);
            if (manifest) {
                trace(QStringLiteral("curl 回退成功，已解析 latest.json"));
                co_return manifest;
            }
        }
        if (last)
            traceStack(networkFailure);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> UpdateService::curlGet(QString address)
{
    // Only the system search path: never a curl that happens to sit in the working folder.
    const QString program = QFileInfo(m_options.curlProgram).isAbsolute()
        ? m_options.curlProgram
        : QStandardPaths::findExecutable(m_options.curlProgram);
    if (program.isEmpty()) {
        trace(QStringLiteral("curl 回退异常: ") + m_options.curlProgram + QStringLiteral(" not found"));
        co_return std::nullopt;
    }
    const qint64 cap = m_options.manifestMaxBytes;
    // On the heap, and deleted only once it has ended: nothing here waits for it on this thread.
    auto *process = new QProcess;
    const std::shared_ptr<QProcess> owner(process, [](QProcess *p) {
        if (p->state() == QProcess::NotRunning) {
            p->deleteLater();
            return;
        }
        QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
        p->kill();
    });
    struct Output {
        QByteArray bytes;
        bool tooLarge = false;
    };
    const auto output = std::make_shared<Output>();
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, output, cap] {
        const QByteArray chunk = process->readAllStandardOutput();
        if (output->tooLarge)
            return;
        output->bytes += chunk;
        if (output->bytes.size() > cap) {
            output->tooLarge = true;
            output->bytes.clear();
            process->kill();
        }
    });
    process->setProgram(program);
    // Redirects to https only, as the app's own client follows them.
    process->setArguments({QStringLiteral("-sS"), QStringLiteral("-L"), QStringLiteral("--proto-redir"),
                           QStringLiteral("=https"), QStringLiteral("--max-filesize"), QString::number(cap),
                           QStringLiteral("--max-time"), QStringLiteral("25"), QStringLiteral("-H"),
                           QStringLiteral("Accept: application/json"), address});
    auto proc = qCoro(process);
    auto starting = proc.start(QIODevice::ReadOnly, std::chrono::milliseconds(5000));
    const bool started = co_await std::move(starting);
    if (!started) {
        trace(QStringLiteral("curl 回退异常: ") + process->errorString());
        co_return std::nullopt;
    }
    auto finishing = proc.waitForFinished(m_options.curlTimeLimit);
    const bool finished = co_await std::move(finishing);
    if (!finished) {
        trace(QStringLiteral("curl 回退异常: timed out"));
        co_return std::nullopt;
    }
    output->bytes += process->readAllStandardOutput();
    if (output->tooLarge || output->bytes.size() > cap) {
        trace(QStringLiteral("curl 回退失败: output larger than %1 bytes").arg(cap));
        co_return std::nullopt;
    }
    const QString err = QString::fromUtf8(process->readAllStandardError().left(4096)).trimmed();
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
        trace(QStringLiteral("curl 回退失败: exit=") + QString::number(process->exitCode()) + QStringLiteral(" stderr=")
              + err);
        co_return std::nullopt;
    }
    co_return output->bytes;
}

QCoro::Task<std::optional<UpdateInfoModel>> UpdateService::_fetchJsonViaWindowsCurl(QString address)
{
    auto getting = curlGet(address);
    const std::optional<QByteArray> out = co_await std::move(getting);
    if (!out || out->trimmed().isEmpty())
        co_return std::nullopt;
    auto checking = signatureFor(address, *out, true);
    const std::optional<QByteArray> signature = co_await std::move(checking);
    if (!signature)
        co_return std::nullopt;
    const std::optional<Json> json = json_read::parse(*out);
    if (!json || !json->is_object()) {
        trace(QStringLiteral("curl 回退异常: latest.json is not a JSON object"));
        co_return std::nullopt;
    }
    try {
        UpdateInfoModel manifest = UpdateInfoModel::fromJson(*json);
        if (!signature->isEmpty()) {
            manifest.signedBytes = *out;
            manifest.signature = *signature;
        }
        co_return manifest;
    } catch (const std::exception &) {
        trace(QStringLiteral("curl 回退异常: ") + errorText());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> UpdateService::signatureFor(QString address, QByteArray manifest, bool viaCurl)
{
    if (m_options.manifestPublicKey.isEmpty())
        co_return QByteArray();
    QUrl url(address);
    url.setPath(url.path() + QStringLiteral(".sig"));
    const QString sigAddress = url.toString();
    std::optional<QByteArray> text;
    if (viaCurl) {
        auto getting = curlGet(sigAddress);
        text = co_await std::move(getting);
    } else {
        try {
            HttpRequest request;
            request.url = sigAddress;
            request.acceptStatus = successOnly();
            request.maxBodyBytes = m_options.manifestMaxBytes;
            request.timeouts.total = m_options.manifestDeadline;
            auto sending = m_http->send(std::move(request));
            const HttpResponse response = co_await std::move(sending);
            text = response.body;
        } catch (const std::exception &) {
            // No signature is a refusal like a bad one.
        }
    }
    const QByteArray signature = QByteArray::fromBase64(text.value_or(QByteArray()).trimmed());
    if (ed25519::verify(m_options.manifestPublicKey, manifest, signature))
        co_return signature;
    trace(QStringLiteral("latest.json 签名校验失败，跳过该地址: ") + address);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> UpdateService::sha256Of(QString path)
{
    std::function<QString()> work = [path]() -> QString {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read");
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&file))
            throw std::runtime_error("cannot read");
        return QString::fromLatin1(hash.result().toHex());
    };
    // Streamed off the UI thread: an installer is tens of megabytes.
    auto hashing = offThread(std::move(work), std::chrono::minutes(10));
    co_return co_await std::move(hashing);
}

QCoro::Task<std::optional<QString>> UpdateService::_downloadInstallerToDirectory(
    UpdateInfoModel manifest, QString folder, std::function<void(double)> onProgress, bool userAsked)
{
    if (const std::optional<QString> message = manifest.metadataValidationMessage()) {
        trace(*message);
        co_return std::nullopt;
    }
    const QString releaseKey = manifest.url + QLatin1Char('|') + manifest.sha256.toLower();
    // A background tick does not fetch again what failed its check; a user who asks does.
    if (!userAsked && m_rejectedDownloads.contains(releaseKey)) {
        trace(QStringLiteral("该安装包本次运行已校验失败，不再重复下载: ") + manifest.url);
        co_return std::nullopt;
    }
    if (!isAllowedAddress(QUrl(manifest.url))) {
        trace(QStringLiteral("下载安装包失败: 只接受 https 地址 ") + manifest.url);
        co_return std::nullopt;
    }
    const QString target = QDir(folder).filePath(manifest.installerFileName());
    if (m_downloadsInFlight.contains(target)) {
        trace(QStringLiteral("安装包正在下载，跳过重复下载: ") + target);
        co_return std::nullopt;
    }
    m_downloadsInFlight.insert(target);
    struct Release {
        QSet<QString> &set;
        QString key;
        ~Release() { set.remove(key); }
    } release{m_downloadsInFlight, target};

    std::optional<QString> failure;
    bool networkFailure = false;
    try {
        HttpRequest request;
        request.url = manifest.url;
        request.saveToFile = target;
        request.maxBodyBytes = m_options.installerMaxBytes;
        request.timeouts.total = m_options.installerDeadline;
        // An error page must never be taken for the installer.
        request.acceptStatus = successOnly();
        if (onProgress) {
            request.onDownloadProgress = [onProgress](qint64 received, qint64 total) {
                if (total > 0)
                    onProgress(static_cast<double>(received) / static_cast<double>(total));
            };
        }
        auto sending = m_http->send(std::move(request));
        co_await std::move(sending);
    } catch (const HttpError &error) {
        failure = error.message();
        networkFailure = true;
        if (const auto status = error.status())
            failure = QStringLiteral("HTTP ") + QString::number(*status);
    } catch (const std::exception &) {
        failure = errorText();
    }
    if (failure) {
        trace(QStringLiteral("下载安装包失败: ") + *failure);
        traceStack(networkFailure);
        co_return std::nullopt;
    }
    if (!QFileInfo::exists(target))
        co_return std::nullopt;

    auto hashing = sha256Of(target);
    const std::optional<QString> actual = co_await std::move(hashing);
    const QString expected = manifest.sha256.trimmed().toLower();
    if (!actual || expected.isEmpty() || *actual != expected) {
        trace(QStringLiteral("Installer SHA256 mismatch: expected=") + expected + QStringLiteral(" actual=")
              + actual.value_or(QString()) + QStringLiteral(" url=") + manifest.url);
        QFile::remove(target);
        m_rejectedDownloads.insert(releaseKey);
        co_return std::nullopt;
    }
    co_return target;
}

QCoro::Task<std::optional<QString>> UpdateService::downloadInstaller(UpdateInfoModel manifest,
                                                                     std::function<void(double)> onProgress)
{
    auto downloading =
        _downloadInstallerToDirectory(std::move(manifest), m_options.tempFolder, std::move(onProgress), true);
    co_return co_await std::move(downloading);
}

bool UpdateService::makePendingFolder()
{
    QString error;
    const bool made = m_options.elevatedOnlyPendingFolder
        ? update_folders::makeElevatedOnly(downloadsFolder(), &error)
        : QDir().mkpath(downloadsFolder());
    if (!made)
        trace(QStringLiteral("下载安装包失败: cannot create ") + downloadsFolder()
              + (error.isEmpty() ? QString() : QStringLiteral(" (") + error + QLatin1Char(')')));
    return made;
}

QCoro::Task<BackgroundUpdate> UpdateService::prepareBackgroundUpdate(UpdateInfoModel manifest)
{
    const QString version = manifest.normalizedVersion();
    if (const std::optional<InstallAttempt> attempt = readInstallAttempt()) {
        if (attempt->skipped && sameVersion(attempt->version, version)) {
            // Said once a run: the release stays skipped until a newer one comes.
            if (!m_skipTraced.contains(version)) {
                m_skipTraced.insert(version);
                trace(QStringLiteral("该版本多次安装未完成，已跳过，等待更新的版本: ") + version);
            }
            co_return BackgroundUpdate::skipped;
        }
        // A newer release starts afresh.
        if (::_isNewerVersion(version, attempt->version))
            clearInstallAttempt();
    }
    if (const std::optional<_PendingUpdateRecord> record = _readPendingUpdateRecord()) {
        if (record->version == version && isInsidePendingFolder(record->installerPath)) {
            trace(QStringLiteral("后台更新包已存在，跳过重复下载: ") + record->installerPath);
            co_return BackgroundUpdate::ready;
        }
    }
    if (!m_options.manifestPublicKey.isEmpty() && (manifest.signedBytes.isEmpty() || manifest.signature.isEmpty())) {
        // The next start checks the signature again; without one it would refuse the installer.
        trace(QStringLiteral("后台更新缺少已签名的 latest.json，跳过: ") + version);
        co_return BackgroundUpdate::failed;
    }
    if (!makePendingFolder())
        co_return BackgroundUpdate::failed;
    auto downloading = _downloadInstallerToDirectory(manifest, downloadsFolder(), {}, false);
    const std::optional<QString> path = co_await std::move(downloading);
    if (!path)
        co_return BackgroundUpdate::failed;
    if (m_options.elevatedOnlyPendingFolder) {
        QString error;
        if (!update_folders::giveToAdministrators(*path, &error)) {
            trace(QStringLiteral("下载安装包失败: ") + error);
            QFile::remove(*path);
            co_return BackgroundUpdate::failed;
        }
    }
    _PendingUpdateRecord record;
    record.version = version;
    record.installerPath = *path;
    record.sha256 = manifest.sha256;
    // The startup log's form: local time to the millisecond, microseconds only when not zero.
    record.downloadedAt = startup_log::currentTimestamp();
    record.signedManifest = manifest.signedBytes;
    record.manifestSignature = manifest.signature;
    if (!_writePendingUpdateRecord(record))
        co_return BackgroundUpdate::failed;
    trace(QStringLiteral("后台更新已准备完成，等待下次启动安装: ") + version);
    // The release this one supersedes will never be installed now.
    try {
        _deleteSupersededInstallers(m_options.currentVersion(), version);
    } catch (const std::exception &) {
    }
    co_return BackgroundUpdate::ready;
}

std::optional<_PendingUpdateRecord> UpdateService::_readPendingUpdateRecord()
{
    QDir().mkpath(updatesFolder());
    QFile file(pendingRecordPath());
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        trace(QStringLiteral("读取待安装更新记录失败: ") + file.errorString());
        return std::nullopt;
    }
    // A record is a few kilobytes (the signed manifest among them); anything far larger is not ours.
    const QByteArray bytes = file.read(4 * m_options.manifestMaxBytes + 65536);
    if (bytes.trimmed().isEmpty())
        return std::nullopt;
    const std::optional<Json> json = json_read::parse(bytes);
    if (!json || !json->is_object()) {
        trace(QStringLiteral("读取待安装更新记录失败: pending_update.json is not a JSON object"));
        return std::nullopt;
    }
    return _PendingUpdateRecord::fromJson(*json);
}

bool UpdateService::_writePendingUpdateRecord(const _PendingUpdateRecord &record)
{
    QDir().mkpath(updatesFolder());
    QSaveFile file(pendingRecordPath());
    if (!file.open(QIODevice::WriteOnly)) {
        trace(QStringLiteral("写入待安装更新记录失败: ") + file.errorString());
        return false;
    }
    file.write(QByteArray::fromStdString(record.toJson().dump()));
    if (!file.commit()) {
        trace(QStringLiteral("写入待安装更新记录失败: ") + file.errorString());
        return false;
    }
    return true;
}

void UpdateService::_clearPendingUpdate(bool deleteInstaller)
{
    const std::optional<_PendingUpdateRecord> record = _readPendingUpdateRecord();
    // Only our own downloads are ever deleted, whatever path a damaged record names.
    if (deleteInstaller && record && isInsidePendingFolder(record->installerPath))
        QFile::remove(record->installerPath);
    QFile::remove(pendingRecordPath());
}

bool UpdateService::isInsidePendingFolder(const QString &path) const
{
    const QString folder = canonical(downloadsFolder());
    const QString file = canonical(path);
    return !folder.isEmpty() && !file.isEmpty() && file.startsWith(folder + QLatin1Char('/'))
        && !file.mid(folder.size() + 1).contains(QLatin1Char('/')) && QFileInfo(file).isFile();
}

void UpdateService::_deleteSupersededInstallers(const QString &running, const QString &offered)
{
    // Never beside a download that is being written.
    if (!m_downloadsInFlight.isEmpty())
        return;
    QString kept;
    if (const std::optional<_PendingUpdateRecord> record = _readPendingUpdateRecord();
        record && ::_isNewerVersion(record->version, running))
        kept = canonical(record->installerPath);
    const auto sweep = [&](const QString &folder, const std::function<bool(const QString &version)> &superseded) {
        // Only names an installer can have, unsorted: the temporary folder may hold thousands of
        // files, and this runs on the UI thread at every check.
        const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("Tavrel-*"), QStringLiteral("Veltaro-*")},
                                                               QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QFileInfo &file : files) {
            const std::optional<QString> version = installerNameVersion(file.fileName());
            if (!version || !superseded(*version) || (!kept.isEmpty() && file.canonicalFilePath() == kept))
                continue;
            if (QFile::remove(file.filePath()))
                trace(QStringLiteral("已删除被取代版本的安装包: ") + file.filePath());
        }
    };
    // The pending folder holds the pending installer and nothing else of ours.
    sweep(downloadsFolder(), [](const QString &) { return true; });
    sweep(m_options.tempFolder, [&](const QString &version) {
        return !::_isNewerVersion(version, running) || (!offered.isEmpty() && ::_isNewerVersion(offered, version));
    });
}

std::optional<UpdateService::InstallAttempt> UpdateService::readInstallAttempt() const
{
    QFile file(installAttemptPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<Json> json = json_read::parse(file.read(65536));
    if (!json || !json->is_object())
        return std::nullopt;
    InstallAttempt attempt;
    attempt.version = json_read::text(*json, "version");
    if (attempt.version.isEmpty())
        return std::nullopt;
    const Json *starts = json_read::member(*json, "starts");
    attempt.starts = starts && starts->is_number_integer() ? std::max(1, starts->get<int>()) : 1;
    const Json *skipped = json_read::member(*json, "skipped");
    attempt.skipped = skipped && skipped->is_boolean() && skipped->get<bool>();
    return attempt;
}

void UpdateService::writeInstallAttempt(const InstallAttempt &attempt) const
{
    QDir().mkpath(updatesFolder());
    QSaveFile file(installAttemptPath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    Json out = Json::object();
    out["version"] = attempt.version.toStdString();
    out["starts"] = attempt.starts;
    out["skipped"] = attempt.skipped;
    out["at"] = startup_log::currentTimestamp().toStdString();
    file.write(QByteArray::fromStdString(out.dump()));
    file.commit();
}

void UpdateService::clearInstallAttempt() const { QFile::remove(installAttemptPath()); }

bool UpdateService::launchInstallerAndExit(const QString &path)
{
#ifndef Q_OS_WIN
    // A download arrives without the execute bit.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
#endif
    const bool started = m_options.startDetached(QDir::toNativeSeparators(path), installerSwitches());
    if (!started)
        trace(QStringLiteral("启动安装程序失败: ") + path);
    return started;
}

std::optional<QString> UpdateService::signedRecordProblem(const _PendingUpdateRecord &record) const
{
    if (m_options.manifestPublicKey.isEmpty())
        return std::nullopt;
    if (record.signedManifest.isEmpty() || record.manifestSignature.isEmpty())
        return QStringLiteral("no signed manifest in the record");
    if (!ed25519::verify(m_options.manifestPublicKey, record.signedManifest, record.manifestSignature))
        return QStringLiteral("the manifest's signature does not fit");
    const std::optional<Json> json = json_read::parse(record.signedManifest);
    if (!json || !json->is_object())
        return QStringLiteral("the signed manifest is not a JSON object");
    UpdateInfoModel manifest;
    try {
        manifest = UpdateInfoModel::fromJson(*json);
    } catch (const std::exception &) {
        return QStringLiteral("the signed manifest is malformed");
    }
    if (manifest.normalizedVersion() != record.version)
        return QStringLiteral("the signed manifest is of version ") + manifest.normalizedVersion();
    if (manifest.sha256.trimmed().compare(record.sha256.trimmed(), Qt::CaseInsensitive) != 0)
        return QStringLiteral("the signed manifest names another installer digest");
    return std::nullopt;
}

QCoro::Task<bool> UpdateService::applyPendingUpdateIfReady()
{
    const std::optional<_PendingUpdateRecord> record = _readPendingUpdateRecord();
    if (!record)
        co_return false;
    QString running;
    try {
        running = m_options.currentVersion();
    } catch (const std::exception &) {
        trace(QStringLiteral("读取当前版本失败，跳过待安装更新: ") + errorText());
        co_return false;
    }
    std::optional<InstallAttempt> attempt = readInstallAttempt();
    if (attempt && !::_isNewerVersion(attempt->version, running)) {
        // Installed, or overtaken by the running version.
        clearInstallAttempt();
        attempt.reset();
    }
    if (!::_isNewerVersion(record->version, running)) {
        trace(QStringLiteral("待安装更新不是更高版本，清理本地记录: ") + record->version);
        // Its installer has done its work (or never will): superseded by the running version.
        _clearPendingUpdate(true);
        _deleteSupersededInstallers(running);
        co_return false;
    }
    if (!QFileInfo::exists(record->installerPath)) {
        trace(QStringLiteral("待安装更新包不存在，清理本地记录: ") + record->installerPath);
        QFile::remove(pendingRecordPath());
        co_return false;
    }
    // A record is a file anyone with the user's rights can edit: run only what we downloaded.
    if (!isInsidePendingFolder(record->installerPath)) {
        trace(QStringLiteral("待安装更新包不在下载目录中，清理本地记录: ") + record->installerPath);
        QFile::remove(pendingRecordPath());
        co_return false;
    }
    if (m_options.elevatedOnlyPendingFolder) {
        if (!update_folders::accessListsAreReadable()) {
            trace(QStringLiteral("此系统无法读取文件访问控制列表（wine），仅按目录规则检查: ") + downloadsFolder());
        } else {
            QString why;
            for (const QString &path : {downloadsFolder(), record->installerPath}) {
                if (!update_folders::isElevatedOnly(path, &why)) {
                    trace(QStringLiteral("待安装更新包所在目录并非仅管理员可写，清理本地记录: ") + path
                          + QStringLiteral(" (") + why + QLatin1Char(')'));
                    _clearPendingUpdate(true);
                    co_return false;
                }
            }
        }
    }
    if (const std::optional<QString> problem = signedRecordProblem(*record)) {
        trace(QStringLiteral("待安装更新记录签名校验失败，清理本地记录: ") + record->version + QStringLiteral(" (")
              + *problem + QLatin1Char(')'));
        _clearPendingUpdate(true);
        co_return false;
    }
    auto hashing = sha256Of(record->installerPath);
    const std::optional<QString> actual = co_await std::move(hashing);
    if (!actual || record->sha256.trimmed().isEmpty() || *actual != record->sha256.trimmed().toLower()) {
        trace(QStringLiteral("待安装更新包校验失败，清理本地记录: ") + record->installerPath);
        _clearPendingUpdate(true);
        co_return false;
    }
    InstallAttempt next{record->version, 1, false};
    if (attempt && sameVersion(attempt->version, record->version)) {
        // Started before and this version still is not running.
        if (attempt->starts > m_options.maxInstallRetries) {
            trace(QStringLiteral("待安装更新已重试安装 %1 次仍未完成，跳过该版本: ").arg(m_options.maxInstallRetries)
                  + record->version);
            writeInstallAttempt({record->version, attempt->starts, true});
            _clearPendingUpdate(true);
            co_return false;
        }
        next.starts = attempt->starts + 1;
        trace(QStringLiteral("待安装更新上次未能完成安装，再次尝试 (第 %1/%2 次重试): ")
                  .arg(attempt->starts)
                  .arg(m_options.maxInstallRetries)
              + record->version);
    }
    trace(QStringLiteral("检测到待安装更新，开始安装并退出当前应用: ") + record->version);
    // Counted before it starts: an installer that takes the app down with it still counts.
    writeInstallAttempt(next);
    co_return launchInstallerAndExit(record->installerPath);
}
