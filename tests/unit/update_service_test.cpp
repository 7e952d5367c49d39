#include "services/update_service.h"
#include "support/suite_stand_in.h"
#include "support/test_helpers.h"
#include "support/update_server_sim.h"

#include <QCryptographicHash>
#include <openssl/evp.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kManifestPath = QStringLiteral("/desktop/win/latest.json");

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// An installer that records the switches it was started with beside itself.
QByteArray recordingInstaller()
{
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n";
}

// Answers every connection with plain HTTP at once, so a TLS client fails in its handshake.
class PlainTextSpeaker : public QTcpServer {
public:
    PlainTextSpeaker()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                socket->disconnectFromHost();
            }
        });
    }
    QString httpsUrl() const { return QStringLiteral("https://127.0.0.1:%1/desktop/win/latest.json").arg(serverPort()); }
};

class UpdateServiceTest : public SuiteWithStandIn<UpdateServiceTest, UpdateServerSim> {
public:
    static QStringList standInArguments() { return {QStringLiteral("--release"), QStringLiteral("1.2.0")}; }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_sim);
        s_sim->control("POST", QStringLiteral("reset"));
        service = makeService({s_sim->manifestUrl()});
    }

    std::unique_ptr<UpdateService> makeService(const QStringList &urls)
    {
        UpdateServiceOptions options;
        options.manifestUrls = urls;
        options.supportFolder = support.path();
        options.tempFolder = temp.path();
        options.currentVersion = [this]() -> QString {
            if (versionFails)
                throw std::runtime_error("no version information");
            return running;
        };
        options.trace = [this](const QString &line) { traces << line; };
        options.timeouts = {std::chrono::seconds(3), std::nullopt, std::chrono::seconds(2)};
        options.startDetached = [this](const QString &program, const QStringList &args) {
            ++starts;
            startedProgram = program;
            startedArgs = args;
            return startSucceeds;
        };
        return std::make_unique<UpdateService>(options);
    }

    bool traced(const QString &prefix) const
    {
        return std::any_of(traces.begin(), traces.end(), [&](const QString &l) { return l.startsWith(prefix); });
    }
    QStringList folderEntries(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }
    // The manifest as the app is served it, faults included.
    UpdateInfoModel manifestNow()
    {
        const QByteArray body = sendRequest(s_sim->baseUrl(), "GET", kManifestPath);
        return UpdateInfoModel::fromJson(json_read::parse(body).value_or(Json::object()));
    }
    Json recordOnDisk() const
    {
        return json_read::parse(readAll(service->pendingRecordPath())).value_or(Json());
    }

    QTemporaryDir support;
    QTemporaryDir temp;
    std::unique_ptr<UpdateService> service;
    QString running = QStringLiteral("1.1.16");
    bool versionFails = false;
    bool startSucceeds = true;
    int starts = 0;
    QString startedProgram;
    QStringList startedArgs;
    QStringList traces;
};

} // namespace

TEST_F(UpdateServiceTest, ACheckOffersOnlyALaterReleaseAndTracesEachStep)
{
    const std::optional<UpdateInfoModel> found = runTask(service->checkForUpdate());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version, QStringLiteral("1.2.0"));
    EXPECT_EQ(found->sha256, s_sim->installerSha256());
    const QStringList expected = {
        QStringLiteral("当前应用版本: 1.1.16"),
        QStringLiteral("正在请求 ") + s_sim->manifestUrl() + QStringLiteral(" ..."),
        QStringLiteral("HTTP status: 200"),
        QStringLiteral("远端版本: 1.2.0"),
        QStringLiteral("远端版本(去v): 1.2.0, 当前版本: 1.1.16"),
        QStringLiteral("是否有新版本: true"),
    };
    EXPECT_EQ(traces, expected);

    // The same release as the running one, and an upper-case "V" that means the same as "v".
    running = QStringLiteral("1.2.0");
    EXPECT_FALSE(runTask(service->checkForUpdate()).has_value());
    EXPECT_TRUE(traced(QStringLiteral("是否有新版本: false")));
    s_sim->control("POST", QStringLiteral("manifest"), Json{{"version", "V1.3.0"}});
    traces.clear();
    EXPECT_TRUE(runTask(service->checkForUpdate()).has_value());
    EXPECT_TRUE(traced(QStringLiteral("远端版本(去v): 1.3.0, 当前版本: 1.2.0")));

    versionFails = true;
    traces.clear();
    EXPECT_FALSE(runTask(service->checkForUpdate()).has_value());
    EXPECT_TRUE(traced(QStringLiteral("获取当前版本失败: ")));
    EXPECT_EQ(s_sim->requestCount(kManifestPath), 3);
}

TEST_F(UpdateServiceTest, AFailingAddressHandsOverToTheNextOne)
{
    service = makeService({s_sim->manifestUrl(), s_sim->manifestUrl() + QStringLiteral("?alt=1")});
    struct Case {
        const char *name;
        Json effect;
    };
    const Case cases[] = {
        {"404", Json{{"status", 404}}},
        {"500", Json{{"status", 500}}},
        {"wrong member types", Json{{"wrongTypes", Json::array({"version"})}}},
        {"html instead of JSON", Json{{"html", true}}},
        {"empty body", Json{{"body", ""}}},
        {"hang", Json{{"hang", true}}},
        {"cut", Json{{"cut", 5}}},
    };
    for (const Case &c : cases) {
        s_sim->control("POST", QStringLiteral("reset"));
        Json rule = c.effect;
        rule["path"] = kManifestPath.toStdString();
        rule["times"] = 1;
        s_sim->addFault(rule);
        traces.clear();
        const std::optional<UpdateInfoModel> found = runTask(service->checkForUpdate());
        EXPECT_TRUE(found.has_value()) << c.name << "\n" << traces.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(s_sim->requestCount(kManifestPath), 2) << c.name;
    }

    // Every address failing: nothing, and the trace says so.
    s_sim->control("POST", QStringLiteral("reset"));
    s_sim->addFault(Json{{"path", kManifestPath.toStdString()}, {"status", 404}});
    traces.clear();
    EXPECT_FALSE(runTask(service->checkForUpdate()).has_value());
    EXPECT_EQ(traces.count(QStringLiteral("HTTP status 非 200 或 data 为空")), 2);
    EXPECT_TRUE(traced(QStringLiteral("所有 latest.json 地址均请求失败")));

    // Plain HTTP is only for this machine: a remote http address is never fetched.
    s_sim->control("POST", QStringLiteral("reset"));
    service = makeService({QStringLiteral("http://updates.invalid/desktop/win/latest.json"), s_sim->manifestUrl()});
    EXPECT_TRUE(runTask(service->checkForUpdate()).has_value());
}

TEST_F(UpdateServiceTest, AHandshakeFailureRetriesTheSameAddressThroughCurl)
{
    PlainTextSpeaker tlsPeer;
    QTemporaryDir bin;
    const QString curl = bin.filePath(QStringLiteral("curl"));
    const QString argsFile = bin.filePath(QStringLiteral("args"));
    const QString manifest = QString::fromStdString(manifestNow().toJson().dump());
    writeFile(curl, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile.toUtf8() + "'\nprintf '%s' '" + manifest.toUtf8() + "'\n");
    QFile::setPermissions(curl, QFile::permissions(curl) | QFileDevice::ExeOwner);

    UpdateServiceOptions options;
    options.manifestUrls = {tlsPeer.httpsUrl()};
    options.supportFolder = support.path();
    options.currentVersion = [] { return QStringLiteral("1.1.16"); };
    options.trace = [this](const QString &line) { traces << line; };
    options.curlProgram = curl;
    UpdateService viaCurl(options);
    const std::optional<UpdateInfoModel> found = runTask(viaCurl.checkForUpdate());
    ASSERT_TRUE(found.has_value()) << traces.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(found->version, QStringLiteral("1.2.0"));
    EXPECT_TRUE(traced(QStringLiteral("检测到 TLS 握手类错误，尝试使用 curl.exe(Schannel) 回退...")));
    EXPECT_TRUE(traced(QStringLiteral("curl 回退成功，已解析 latest.json")));
    EXPECT_EQ(QString::fromUtf8(readAll(argsFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              QStringList({QStringLiteral("-sS"), QStringLiteral("-L"), QStringLiteral("--max-time"), QStringLiteral("25"),
                           QStringLiteral("-H"), QStringLiteral("Accept: application/json"), tlsPeer.httpsUrl()}));

    // A curl that fails: its exit code and words are traced, and nothing is taken.
    writeFile(curl, "#!/bin/sh\necho 'schannel: failed' >&2\nexit 35\n");
    traces.clear();
    EXPECT_FALSE(runTask(viaCurl.checkForUpdate()).has_value());
    EXPECT_TRUE(traced(QStringLiteral("curl 回退失败: exit=35 stderr=schannel: failed")));

    // Anything else than a handshake failure never reaches curl.
    QFile::remove(argsFile);
    options.manifestUrls = {QStringLiteral("https://127.0.0.1:1/desktop/win/latest.json")};
    UpdateService refused(options);
    traces.clear();
    EXPECT_FALSE(runTask(refused.checkForUpdate()).has_value());
    EXPECT_FALSE(traced(QStringLiteral("检测到 TLS 握手类错误")));
    EXPECT_FALSE(QFileInfo::exists(argsFile));
}

TEST_F(UpdateServiceTest, ADownloadIsKeptOnlyWhenItsDigestMatches)
{
    struct Case {
        const char *name;
        Json rule; // on the manifest or the download
        bool kept;
    };
    const std::string downloads = "/downloads/";
    const Case cases[] = {
        {"as published", Json(), true},
        {"digest in upper case", Json{{"path", kManifestPath.toStdString()}, {"digest", "upper"}}, true},
        {"chunked without a length", Json{{"pathPrefix", downloads}, {"chunked", true}}, true},
        {"wrong digest", Json{{"path", kManifestPath.toStdString()}, {"digest", "wrong"}}, false},
        {"empty digest", Json{{"path", kManifestPath.toStdString()}, {"digest", "empty"}}, false},
        {"missing digest", Json{{"path", kManifestPath.toStdString()}, {"digest", "missing"}}, false},
        {"404", Json{{"pathPrefix", downloads}, {"status", 404}}, false},
        {"500", Json{{"pathPrefix", downloads}, {"status", 500}}, false},
        {"cut mid-body", Json{{"pathPrefix", downloads}, {"cut", true}}, false},
        {"hang", Json{{"pathPrefix", downloads}, {"hang", true}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        s_sim->control("POST", QStringLiteral("reset"));
        if (!c.rule.is_null())
            s_sim->addFault(c.rule);
        service = makeService({s_sim->manifestUrl()});
        const UpdateInfoModel manifest = manifestNow();
        const std::optional<QString> path = runTask(service->downloadInstaller(manifest));
        EXPECT_EQ(path.has_value(), c.kept);
        if (path) {
            EXPECT_EQ(QFileInfo(*path).fileName(), QStringLiteral("Tavrel-1.2.0-windows.exe"));
            EXPECT_EQ(sha256Hex(readAll(*path)), s_sim->installerSha256());
            QFile::remove(*path);
        }
        // Nothing half-written or refused stays behind.
        EXPECT_EQ(folderEntries(temp.path()), QStringList());
    }
    EXPECT_TRUE(traced(QStringLiteral("Installer SHA256 mismatch: expected=")));
}

TEST_F(UpdateServiceTest, RefusedReleasesAreNotFetchedAgainAndMismatchedNamesNotAtAll)
{
    s_sim->addFault(Json{{"path", kManifestPath.toStdString()}, {"digest", "wrong"}});
    const UpdateInfoModel wrong = manifestNow();
    EXPECT_FALSE(runTask(service->downloadInstaller(wrong)).has_value());
    EXPECT_FALSE(runTask(service->downloadInstaller(wrong)).has_value());
    EXPECT_EQ(s_sim->requestCount(QStringLiteral("/downloads/")), 1);

    s_sim->control("POST", QStringLiteral("reset"));
    s_sim->addFault(Json{{"path", kManifestPath.toStdString()}, {"urlVersion", "1.2.1"}});
    const UpdateInfoModel mismatched = manifestNow();
    traces.clear();
    EXPECT_FALSE(runTask(service->downloadInstaller(mismatched)).has_value());
    EXPECT_EQ(traces, QStringList{QStringLiteral("更新元数据异常：远端版本 1.2.0 与安装包版本 1.2.1 不一致。")});
    EXPECT_EQ(s_sim->requestCount(QStringLiteral("/downloads/")), 0);
}

TEST_F(UpdateServiceTest, ProgressIsAFractionThatEndsAtOneWhenTheSizeIsKnown)
{
    s_sim->addFault(Json{{"pathPrefix", "/downloads/"}, {"trickle", Json{{"chunkBytes", 32768}, {"delayMs", 60}}}});
    QList<double> seen;
    const std::optional<QString> path =
        runTask(service->downloadInstaller(manifestNow(), [&](double f) { seen << f; }));
    ASSERT_TRUE(path.has_value());
    ASSERT_GE(seen.size(), 2);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.first(), 0.0);
    EXPECT_DOUBLE_EQ(seen.last(), 1.0);

    // Without a length the bar has nothing to show until the end.
    s_sim->control("POST", QStringLiteral("reset"));
    s_sim->addFault(Json{{"pathPrefix", "/downloads/"}, {"chunked", true}});
    seen.clear();
    service = makeService({s_sim->manifestUrl()});
    EXPECT_TRUE(runTask(service->downloadInstaller(manifestNow(), [&](double f) { seen << f; })).has_value());
    for (double f : seen)
        EXPECT_DOUBLE_EQ(f, 1.0);
}

TEST_F(UpdateServiceTest, ABackgroundDownloadIsRecordedOnceAndInstalledAtTheNextStart)
{
    const UpdateInfoModel manifest = manifestNow();
    EXPECT_TRUE(runTask(service->prepareBackgroundUpdate(manifest)));
    const Json record = recordOnDisk();
    std::vector<std::string> keys;
    for (const auto &item : record.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "installerPath", "sha256", "downloadedAt"}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$"))
                    .match(json_read::text(record, "downloadedAt"))
                    .hasMatch())
        << json_read::text(record, "downloadedAt").toStdString();
    const QString installer = json_read::text(record, "installerPath");
    EXPECT_EQ(QFileInfo(installer).absolutePath(), QFileInfo(service->downloadsFolder()).absoluteFilePath());
    EXPECT_TRUE(traced(QStringLiteral("后台更新已准备完成，等待下次启动安装: 1.2.0")));

    // The next tick finds it and downloads nothing.
    EXPECT_TRUE(runTask(service->prepareBackgroundUpdate(manifest)));
    EXPECT_TRUE(traced(QStringLiteral("后台更新包已存在，跳过重复下载: ") + installer));
    EXPECT_EQ(s_sim->requestCount(QStringLiteral("/downloads/")), 1);

    // The next start runs it with the silent switches, in order, and leaves the record.
    EXPECT_TRUE(runTask(service->applyPendingUpdateIfReady()));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(startedProgram, QDir::toNativeSeparators(installer));
    EXPECT_EQ(startedArgs, UpdateService::installerSwitches());
    EXPECT_EQ(startedArgs, QStringList({QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"),
                                        QStringLiteral("/NORESTART"), QStringLiteral("/CLOSEAPPLICATIONS"),
                                        QStringLiteral("/RESTARTAPPLICATIONS")}));
    EXPECT_TRUE(QFileInfo::exists(service->pendingRecordPath()));

    // Installed: the start after that finds the running version and only drops the record.
    running = QStringLiteral("1.2.0");
    traces.clear();
    EXPECT_FALSE(runTask(service->applyPendingUpdateIfReady()));
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(traced(QStringLiteral("待安装更新不是更高版本，清理本地记录: 1.2.0")));
    EXPECT_FALSE(QFileInfo::exists(service->pendingRecordPath()));
    EXPECT_TRUE(QFileInfo::exists(installer));
}

TEST_F(UpdateServiceTest, APendingRecordThatCannotBeTrustedIsDroppedAndStartupGoesOn)
{
    struct Case {
        const char *name;
        std::function<void(const QString &installer)> spoil;
        const char *trace;
        bool installerRemains;
    };
    QTemporaryDir elsewhere;
    const Case cases[] = {
        {"installer changed after download", [](const QString &installer) { writeFile(installer, "tampered"); },
         "待安装更新包校验失败，清理本地记录: ", false},
        {"installer gone", [](const QString &installer) { QFile::remove(installer); }, "待安装更新包不存在，清理本地记录: ",
         false},
        {"record points outside the downloads folder",
         [&](const QString &installer) {
             // Same bytes and digest, but not a file this app downloaded.
             const QString outside = elsewhere.filePath(QStringLiteral("Tavrel-1.2.0-windows.exe"));
             QFile::copy(installer, outside);
             Json record = recordOnDisk();
             record["installerPath"] = outside.toStdString();
             writeFile(service->pendingRecordPath(), QByteArray::fromStdString(record.dump()));
         },
         "待安装更新包不在下载目录中，清理本地记录: ", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(runTask(service->prepareBackgroundUpdate(manifestNow())));
        const QString installer = json_read::text(recordOnDisk(), "installerPath");
        c.spoil(installer);
        const QString named = json_read::text(recordOnDisk(), "installerPath");
        traces.clear();
        EXPECT_FALSE(runTask(service->applyPendingUpdateIfReady()));
        EXPECT_EQ(starts, 0);
        EXPECT_TRUE(traced(QString::fromUtf8(c.trace)));
        EXPECT_FALSE(QFileInfo::exists(service->pendingRecordPath()));
        EXPECT_EQ(QFileInfo::exists(named), c.installerRemains);
        QFile::remove(installer);
    }

    // An unreadable version keeps the record for a later start.
    ASSERT_TRUE(runTask(service->prepareBackgroundUpdate(manifestNow())));
    versionFails = true;
    EXPECT_FALSE(runTask(service->applyPendingUpdateIfReady()));
    EXPECT_TRUE(traced(QStringLiteral("读取当前版本失败，跳过待安装更新: ")));
    EXPECT_TRUE(QFileInfo::exists(service->pendingRecordPath()));

    // A damaged record file is no record.
    versionFails = false;
    writeFile(service->pendingRecordPath(), "{not json");
    EXPECT_FALSE(runTask(service->applyPendingUpdateIfReady()));
    EXPECT_TRUE(traced(QStringLiteral("读取待安装更新记录失败: ")));
}

TEST_F(UpdateServiceTest, AnInstallerIsStartedOnceAndAFailedStartIsAFailure)
{
    ASSERT_TRUE(runTask(service->prepareBackgroundUpdate(manifestNow())));
    startSucceeds = false;
    EXPECT_FALSE(runTask(service->applyPendingUpdateIfReady()));
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(QFileInfo::exists(service->pendingRecordPath()));

    // An installer that started but did not install: the next start goes on normally, and the
    // same release is not fetched again in the background.
    startSucceeds = true;
    QFile::remove(QDir(service->updatesFolder()).filePath(QStringLiteral("install_attempt.json")));
    ASSERT_TRUE(runTask(service->prepareBackgroundUpdate(manifestNow())));
    EXPECT_TRUE(runTask(service->applyPendingUpdateIfReady()));
    EXPECT_EQ(starts, 2);
    EXPECT_FALSE(runTask(service->applyPendingUpdateIfReady()));
    EXPECT_EQ(starts, 2);
    EXPECT_FALSE(QFileInfo::exists(service->pendingRecordPath()));
    const int downloads = s_sim->requestCount(QStringLiteral("/downloads/"));
    EXPECT_FALSE(runTask(service->prepareBackgroundUpdate(manifestNow())));
    EXPECT_EQ(s_sim->requestCount(QStringLiteral("/downloads/")), downloads);

    // A newer release is welcome again.
    s_sim->publish(QStringLiteral("1.3.0"), recordingInstaller());
    EXPECT_TRUE(runTask(service->prepareBackgroundUpdate(manifestNow())));
}

TEST_F(UpdateServiceTest, TheRealInstallerRunsDetachedWithItsSwitches)
{
    UpdateServiceOptions options;
    options.manifestUrls = {s_sim->manifestUrl()};
    options.supportFolder = support.path();
    options.tempFolder = temp.path();
    options.currentVersion = [] { return QStringLiteral("1.1.16"); };
    options.trace = [this](const QString &line) { traces << line; };
    UpdateService real(options);

    s_sim->publish(QStringLiteral("1.2.0"), recordingInstaller());
    const std::optional<QString> installer = runTask(real.downloadInstaller(manifestNow()));
    ASSERT_TRUE(installer.has_value());
    ASSERT_TRUE(real.launchInstallerAndExit(*installer));
    const QString argsFile = *installer + QStringLiteral(".args");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(argsFile).size() > 0; }, 10000));
    EXPECT_EQ(QString::fromUtf8(readAll(argsFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              UpdateService::installerSwitches());

    // Nothing that can be started: false, and said so.
    EXPECT_FALSE(real.launchInstallerAndExit(temp.filePath(QStringLiteral("missing.exe"))));
    EXPECT_TRUE(traced(QStringLiteral("启动安装程序失败: ")));
}

namespace {

struct Ed25519Pair {
    QByteArray publicKey;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};

    Ed25519Pair()
    {
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        size_t size = 32;
        publicKey.resize(32);
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(publicKey.data()), &size);
    }
    QByteArray sign(const QByteArray &message) const
    {
        QByteArray signature(64, '\0');
        size_t size = 64;
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()));
        return signature;
    }
};

} // namespace

TEST_F(UpdateServiceTest, WithAKeyOnlyASignedManifestIsTaken)
{
    const Ed25519Pair signer;
    const Ed25519Pair stranger;
    const QByteArray manifest = QByteArray::fromStdString(manifestNow().toJson().dump());
    sendRequest(s_sim->baseUrl(), "PUT", QStringLiteral("/__control/manifest"), manifest);

    UpdateServiceOptions options;
    options.manifestUrls = {s_sim->manifestUrl()};
    options.supportFolder = support.path();
    options.currentVersion = [] { return QStringLiteral("1.1.16"); };
    options.trace = [this](const QString &line) { traces << line; };
    options.manifestPublicKey = signer.publicKey;
    UpdateService checked(options);

    struct Case {
        const char *name;
        std::optional<QByteArray> signature; // none: no signature file
        bool taken;
    };
    QByteArray flipped = signer.sign(manifest);
    flipped[5] = char(flipped[5] ^ 1);
    const Case cases[] = {
        {"signed with the key", signer.sign(manifest).toBase64() + "\n", true},
        {"no signature", std::nullopt, false},
        {"signed by another key", stranger.sign(manifest).toBase64(), false},
        {"a damaged signature", flipped.toBase64(), false},
        {"not base64 at all", QByteArray("<html>not found</html>"), false},
        {"signature of other bytes", signer.sign(manifest + " ").toBase64(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signature)
            sendRequest(s_sim->baseUrl(), "PUT", QStringLiteral("/__control/signature"), *c.signature);
        else
            sendRequest(s_sim->baseUrl(), "DELETE", QStringLiteral("/__control/signature"));
        traces.clear();
        EXPECT_EQ(runTask(checked.checkForUpdate()).has_value(), c.taken);
        EXPECT_EQ(traced(QStringLiteral("latest.json 签名校验失败，跳过该地址: ")), !c.taken);
    }

    // Without a key the manifest is taken as it is, signed or not.
    sendRequest(s_sim->baseUrl(), "DELETE", QStringLiteral("/__control/signature"));
    EXPECT_TRUE(runTask(service->checkForUpdate()).has_value());
}
