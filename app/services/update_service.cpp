#include "services/update_service.h"

#include "config/app_config.h"
#include "my_app.h"
#include "platform/off_thread.h"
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
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

Q_LOGGING_CATEGORY(lcUpdate, "veltaro.update")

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
QString UpdateService::downloadsFolder() const { return QDir(updatesFolder()).filePath(QStringLiteral("downloads")); }
QString UpdateService::pendingRecordPath() const
{
    return QDir(updatesFolder()).filePath(QStringLiteral("pending_update.json"));
}

void UpdateService::trace(const QString &line) const
{
    if (m_options.trace)
        m_options.trace(line);
    else
        qCInfo(lcUpdate).noquote() << line;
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
        trace(QStringLiteral("堆栈: ") + captureStackTrace());
        co_return std::nullopt;
    }
    trace(QStringLiteral("当前应用版本: ") + running);

    auto fetching = _fetchLatestJson();
    std::optional<UpdateInfoModel> manifest = co_await std::move(fetching);
    if (!manifest) {
        trace(QStringLiteral("所有 latest.json 地址均请求失败（网络异常或服务器 TLS 异常）"));
        co_return std::nullopt;
    }
    trace(QStringLiteral("远端版本: ") + manifest->version);
    // "V1.2.0" is the same release as "v1.2.0".
    const QString remote = manifest->normalizedVersion();
    trace(QStringLiteral("远端版本(去v): ") + remote + QStringLiteral(", 当前版本: ") + running);
    const bool newer = ::_isNewerVersion(remote, running);
    trace(QStringLiteral("是否有新版本: ") + (newer ? QStringLiteral("true") : QStringLiteral("false")));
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
        try {
            HttpRequest request;
            request.url = address;
            auto sending = m_http->send(std::move(request));
            const HttpResponse response = co_await std::move(sending);
            trace(QStringLiteral("HTTP status: ") + QString::number(response.status));
            if (response.status == 200 && !response.body.isEmpty()) {
                auto checking = signatureAccepts(address, response.body, false);
                const bool signedWell = co_await std::move(checking);
                if (!signedWell)
                    continue;
                const std::optional<Json> json = json_read::parse(response.body);
                if (!json)
                    throw UpdateManifestError("latest.json is not valid JSON");
                co_return UpdateInfoModel::fromJson(*json);
            }
            trace(QStringLiteral("HTTP status 非 200 或 data 为空"));
            continue;
        } catch (const HttpError &error) {
            failure = error.message();
            tlsFailure = isTlsHandshakeFailure(error);
        } catch (const std::exception &) {
            failure = errorText();
        }
        trace(QStringLiteral("请求失败 (") + address + QStringLiteral("): ") + *failure);
        if (tlsFailure) {
            trace(QStringLiteral("检测到 TLS 握手类错误，尝试使用 curl.exe(Schannel) 回退..."));
            auto viaCurl = _fetchJsonViaWindowsCurl(address);
            const std::optional<Json> json = co_await std::move(viaCurl);
            if (json) {
                try {
                    UpdateInfoModel manifest = UpdateInfoModel::fromJson(*json);
                    trace(QStringLiteral("curl 回退成功，已解析 latest.json"));
                    co_return manifest;
                } catch (const std::exception &) {
                    trace(QStringLiteral("curl 回退异常: ") + errorText());
                }
            }
        }
        if (last)
            trace(QStringLiteral("堆栈: ") + captureStackTrace());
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
    QProcess process;
    process.setProgram(program);
    process.setArguments({QStringLiteral("-sS"), QStringLiteral("-L"), QStringLiteral("--max-time"),
                          QStringLiteral("25"), QStringLiteral("-H"), QStringLiteral("Accept: application/json"),
                          address});
    auto proc = qCoro(process);
    auto starting = proc.start(QIODevice::ReadOnly, std::chrono::milliseconds(5000));
    const bool started = co_await std::move(starting);
    if (!started) {
        trace(QStringLiteral("curl 回退异常: ") + process.errorString());
        co_return std::nullopt;
    }
    auto finishing = proc.waitForFinished(m_options.curlTimeLimit);
    const bool finished = co_await std::move(finishing);
    if (!finished) {
        process.kill();
        process.waitForFinished(1000);
        trace(QStringLiteral("curl 回退异常: timed out"));
        co_return std::nullopt;
    }
    const QByteArray out = process.readAllStandardOutput();
    const QString err = QString::fromUtf8(process.readAllStandardError());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        trace(QStringLiteral("curl 回退失败: exit=") + QString::number(process.exitCode()) + QStringLiteral(" stderr=")
              + err);
        co_return std::nullopt;
    }
    co_return out;
}

QCoro::Task<std::optional<Json>> UpdateService::_fetchJsonViaWindowsCurl(QString address)
{
    auto getting = curlGet(address);
    const std::optional<QByteArray> out = co_await std::move(getting);
    if (!out || out->trimmed().isEmpty())
        co_return std::nullopt;
    auto checking = signatureAccepts(address, *out, true);
    const bool signedWell = co_await std::move(checking);
    if (!signedWell)
        co_return std::nullopt;
    const std::optional<Json> json = json_read::parse(*out);
    if (!json || !json->is_object()) {
        trace(QStringLiteral("curl 回退异常: latest.json is not a JSON object"));
        co_return std::nullopt;
    }
    co_return json;
}

QCoro::Task<bool> UpdateService::signatureAccepts(QString address, QByteArray manifest, bool viaCurl)
{
    if (m_options.manifestPublicKey.isEmpty())
        co_return true;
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
            auto sending = m_http->send(std::move(request));
            const HttpResponse response = co_await std::move(sending);
            text = response.body;
        } catch (const std::exception &) {
            // No signature is a refusal like a bad one.
        }
    }
    const QByteArray signature = QByteArray::fromBase64(text.value_or(QByteArray()).trimmed());
    if (ed25519::verify(m_options.manifestPublicKey, manifest, signature))
        co_return true;
    trace(QStringLiteral("latest.json 签名校验失败，跳过该地址: ") + address);
    co_return false;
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
    UpdateInfoModel manifest, QString folder, std::function<void(double)> onProgress)
{
    if (const std::optional<QString> message = manifest.metadataValidationMessage()) {
        trace(*message);
        co_return std::nullopt;
    }
    const QString releaseKey = manifest.url + QLatin1Char('|') + manifest.sha256.toLower();
    if (m_rejectedDownloads.contains(releaseKey)) {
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
    try {
        HttpRequest request;
        request.url = manifest.url;
        request.saveToFile = target;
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
        if (const auto status = error.status())
            failure = QStringLiteral("HTTP ") + QString::number(*status);
    } catch (const std::exception &) {
        failure = errorText();
    }
    if (failure) {
        trace(QStringLiteral("下载安装包失败: ") + *failure);
        trace(QStringLiteral("堆栈: ") + captureStackTrace());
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
    auto downloading = _downloadInstallerToDirectory(std::move(manifest), m_options.tempFolder, std::move(onProgress));
    co_return co_await std::move(downloading);
}

QCoro::Task<bool> UpdateService::prepareBackgroundUpdate(UpdateInfoModel manifest)
{
    const QString version = manifest.normalizedVersion();
    if (readAttemptedVersion() == version) {
        // Its installer was started once and the release is still not running.
        trace(QStringLiteral("该版本上次安装未完成，跳过后台更新: ") + version);
        co_return false;
    }
    if (const std::optional<_PendingUpdateRecord> record = _readPendingUpdateRecord()) {
        if (record->version == version && QFileInfo::exists(record->installerPath)) {
            trace(QStringLiteral("后台更新包已存在，跳过重复下载: ") + record->installerPath);
            co_return true;
        }
    }
    if (!QDir().mkpath(downloadsFolder())) {
        trace(QStringLiteral("下载安装包失败: cannot create ") + downloadsFolder());
        co_return false;
    }
    auto downloading = _downloadInstallerToDirectory(manifest, downloadsFolder(), {});
    const std::optional<QString> path = co_await std::move(downloading);
    if (!path)
        co_return false;
    _PendingUpdateRecord record;
    record.version = version;
    record.installerPath = *path;
    record.sha256 = manifest.sha256;
    // The startup log's form: local time to the millisecond, microseconds only when not zero.
    record.downloadedAt = startup_log::currentTimestamp();
    if (!_writePendingUpdateRecord(record))
        co_return false;
    trace(QStringLiteral("后台更新已准备完成，等待下次启动安装: ") + version);
    co_return true;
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
    const QByteArray bytes = file.readAll();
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
    if (deleteInstaller && record && isInsideDownloads(record->installerPath))
        QFile::remove(record->installerPath);
    QFile::remove(pendingRecordPath());
}

bool UpdateService::isInsideDownloads(const QString &path) const
{
    const QString folder = QFileInfo(downloadsFolder()).canonicalFilePath();
    const QString file = QFileInfo(path).canonicalFilePath();
    return !folder.isEmpty() && !file.isEmpty() && file.startsWith(folder + QLatin1Char('/'))
        && QFileInfo(file).isFile();
}

std::optional<QString> UpdateService::readAttemptedVersion() const
{
    QFile file(QDir(updatesFolder()).filePath(QStringLiteral("install_attempt.json")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<Json> json = json_read::parse(file.readAll());
    if (!json)
        return std::nullopt;
    const QString version = json_read::text(*json, "version");
    if (version.isEmpty())
        return std::nullopt;
    return version;
}

void UpdateService::writeAttemptedVersion(const QString &version) const
{
    QDir().mkpath(updatesFolder());
    QSaveFile file(QDir(updatesFolder()).filePath(QStringLiteral("install_attempt.json")));
    if (!file.open(QIODevice::WriteOnly))
        return;
    Json out = Json::object();
    out["version"] = version.toStdString();
    out["startedAt"] = startup_log::currentTimestamp().toStdString();
    file.write(QByteArray::fromStdString(out.dump()));
    file.commit();
}

void UpdateService::clearAttemptedVersion() const
{
    QFile::remove(QDir(updatesFolder()).filePath(QStringLiteral("install_attempt.json")));
}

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
    if (const std::optional<QString> attempted = readAttemptedVersion();
        attempted && !::_isNewerVersion(*attempted, running))
        clearAttemptedVersion();
    if (!::_isNewerVersion(record->version, running)) {
        trace(QStringLiteral("待安装更新不是更高版本，清理本地记录: ") + record->version);
        QFile::remove(pendingRecordPath());
        co_return false;
    }
    if (!QFileInfo::exists(record->installerPath)) {
        trace(QStringLiteral("待安装更新包不存在，清理本地记录: ") + record->installerPath);
        QFile::remove(pendingRecordPath());
        co_return false;
    }
    // A record is a file anyone with the user's rights can edit: run only what we downloaded.
    if (!isInsideDownloads(record->installerPath)) {
        trace(QStringLiteral("待安装更新包不在下载目录中，清理本地记录: ") + record->installerPath);
        QFile::remove(pendingRecordPath());
        co_return false;
    }
    auto hashing = sha256Of(record->installerPath);
    const std::optional<QString> actual = co_await std::move(hashing);
    if (!actual || record->sha256.trimmed().isEmpty() || *actual != record->sha256.trimmed().toLower()) {
        trace(QStringLiteral("待安装更新包校验失败，清理本地记录: ") + record->installerPath);
        _clearPendingUpdate(true);
        co_return false;
    }
    if (readAttemptedVersion() == record->version) {
        // Started once already and this version still is not running: do not loop at every start.
        trace(QStringLiteral("待安装更新上次未能完成安装，清理本地记录: ") + record->version);
        _clearPendingUpdate(true);
        co_return false;
    }
    trace(QStringLiteral("检测到待安装更新，开始安装并退出当前应用: ") + record->version);
    writeAttemptedVersion(record->version);
    if (!launchInstallerAndExit(record->installerPath)) {
        _clearPendingUpdate(true);
        co_return false;
    }
    co_return true;
}
