#include "services/update_service.h"
#include "support/suite_stand_in.h"
#include "support/test_helpers.h"
#include "support/test_processes.h"
#include "support/update_server_sim.h"

#include "utils/ed25519.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QStandardPaths>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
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
            // As a plain server does: the answer follows what the client sent first (its hello).
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                    socket->disconnectFromHost();
                });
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
    const QString curl = test_processes::toolPath(QStringLiteral("curl_stand_in"));
    const QString argsFile = bin.filePath(QStringLiteral("args"));
    const QString scriptFile = bin.filePath(QStringLiteral("curl.json"));
    ScopedEnv script("CURL_STAND_IN_SCRIPT", scriptFile.toUtf8());
    auto play = [&](const Json &what) { writeFile(scriptFile, QByteArray::fromStdString(what.dump())); };
    play({{"argsFile", argsFile.toStdString()}, {"stdout", manifestNow().toJson().dump()}});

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
              QStringList({QStringLiteral("-sS"), QStringLiteral("-L"), QStringLiteral("--proto-redir"),
                           QStringLiteral("=https"), QStringLiteral("--max-filesize"), QStringLiteral("1048576"),
                           QStringLiteral("--max-time"), QStringLiteral("25"), QStringLiteral("-H"),
                           QStringLiteral("Accept: application/json"), tlsPeer.httpsUrl()}));

    // A curl that fails: its exit code and words are traced, and nothing is taken.
    play({{"stderr", "schannel: failed\n"}, {"exit", 35}});
    traces.clear();
    EXPECT_FALSE(runTask(viaCurl.checkForUpdate()).has_value());
    EXPECT_TRUE(traced(QStringLiteral("curl 回退失败: exit=35 stderr=schannel: failed")));

    // A curl whose output never ends: cut at the manifest's cap, and nothing is taken.
    play({{"endless", true}});
    traces.clear();
    EXPECT_FALSE(runTask(viaCurl.checkForUpdate()).has_value());
    EXPECT_TRUE(traced(QStringLiteral("curl 回退失败: output larger than 1048576 bytes")))
        << traces.join(QLatin1Char('\n')).toStdString();

    // A curl that outlives its time limit is ended, and the check goes on without waiting for it.
    play({{"sleepMs", 30000}});
    options.curlTimeLimit = std::chrono::milliseconds(300);
    UpdateService slowCurl(options);
    traces.clear();
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(runTask(slowCurl.checkForUpdate()).has_value());
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(traced(QStringLiteral("curl 回退异常: timed out")));
    options.curlTimeLimit = std::chrono::milliseconds(30000);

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

TEST_F(UpdateServiceTest, RefusedReleasesAreNotFetchedAgainInTheBackgroundAndMismatchedNamesNotAtAll)
{
    s_sim->addFault(Json{{"path", kManifestPath.toStdString()}, {"digest", "wrong"}});
    const UpdateInfoModel wrong = manifestNow();
    EXPECT_EQ(runTask(service->prepareBackgroundUpdate(wrong)), BackgroundUpdate::failed);
    EXPECT_EQ(runTask(service->prepareBackgroundUpdate(wrong)), BackgroundUpdate::failed);
    EXPECT_TRUE(traced(QStringLiteral("该安装包本次运行已校验失败，不再重复下载: ")));
    EXPECT_EQ(s_sim->requestCount(QStringLiteral("/downloads/")), 1);

    // The user asking ("立即更新", "重试") always downloads again.
    EXPECT_FALSE(runTask(service->downloadInstaller(wrong)).has_value());
    EXPECT_EQ(s_sim->requestCount(QStringLiteral("/downloads/")), 2);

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
    EXPECT_EQ(runTask(service->prepareBackgroundUpdate(manifest)), BackgroundUpdate::ready);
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
    EXPECT_EQ(runTask(service->prepareBackgroundUpdate(manifest)), BackgroundUpdate::ready);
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

    // Installed: the start after that finds the running version, drops the record and the
    // installer it no longer needs.
    running = QStringLiteral("1.2.0");
    traces.clear();
    EXPECT_FALSE(runTask(service->applyPendingUpdateIfReady()));
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(traced(QStringLiteral("待安装更新不是更高版本，清理本地记录: 1.2.0")));
    EXPECT_FALSE(QFileInfo::exists(service->pendingRecordPath()));
    EXPECT_FALSE(QFileInfo::exists(installer));
    EXPECT_FALSE(QFileInfo::exists(service->installAttemptPath()));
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
        ASSERT_EQ(runTask(service->prepareBackgroundUpdate(manifestNow())), BackgroundUpdate::ready);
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
    ASSERT_EQ(runTask(service->prepareBackgroundUpdate(manifestNow())), BackgroundUpdate::ready);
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

TEST_F(UpdateServiceTest, AFailedInstallIsRetriedAtThreeLaterStartsThenSkippedUntilANewerRelease)
{
    ASSERT_EQ(runTask(service->prepareBackgroundUpdate(manifestNow())), BackgroundUpdate::ready);
    const QString installer = json_read::text(recordOnDisk(), "installerPath");

    // The installer starts and the release still is not running: the next three starts try again.
    EXPECT_TRUE(runTask(service->applyPendingUpdateIfReady()));
    EXPECT_EQ(starts, 1);
    for (int retry = 1; retry <= 3; ++retry) {
        SCOPED_TRACE(retry);
        traces.clear();
        EXPECT_TRUE(runTask(service->applyPendingUpdateIfReady()));
        EXPECT_EQ(starts, 1 + retry);
        EXPECT_TRUE(traced(QStringLiteral("待安装更新上次未能完成安装，再次尝试 (第 %1/3 次重试): 1.2.0").arg(retry)))
            << traces.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(QFileInfo::exists(service->pendingRecordPath()));
        // Meanwhile the running app's ticks find the release waiting and fetch nothing.
        EXPECT_EQ(runTask(service->prepareBackgroundUpdate(manifestNow())), BackgroundUpdate::ready);
    }
    EXPECT_EQ(s_sim->requestCount(QStringLiteral("/downloads/")), 1);

    // After that the release is skipped, with a trace that says so, and startup goes on.
    traces.clear();
    EXPECT_FALSE(runTask(service->applyPendingUpdateIfReady()));
    EXPECT_EQ(starts, 4);
    EXPECT_TRUE(traced(QStringLiteral("待安装更新已重试安装 3 次仍未完成，跳过该版本: 1.2.0")));
    EXPECT_FALSE(QFileInfo::exists(service->pendingRecordPath()));
    EXPECT_FALSE(QFileInfo::exists(installer));

    // Its ticks neither download it again nor call that a failure, and say so once a run.
    traces.clear();
    EXPECT_EQ(runTask(service->prepareBackgroundUpdate(manifestNow())), BackgroundUpdate::skipped);
    EXPECT_EQ(runTask(service->prepareBackgroundUpdate(manifestNow())), BackgroundUpdate::skipped);
    EXPECT_EQ(traces, QStringList{QStringLiteral("该版本多次安装未完成，已跳过，等待更新的版本: 1.2.0")});
    EXPECT_EQ(s_sim->requestCount(QStringLiteral("/downloads/")), 1);
    EXPECT_FALSE(runTask(service->applyPendingUpdateIfReady()));
    EXPECT_EQ(starts, 4);

    // A newer release clears it.
    s_sim->publish(QStringLiteral("1.3.0"), recordingInstaller());
    EXPECT_EQ(runTask(service->prepareBackgroundUpdate(manifestNow())), BackgroundUpdate::ready);
    EXPECT_TRUE(runTask(service->applyPendingUpdateIfReady()));
    EXPECT_EQ(starts, 5);

    // An installer that cannot even be started counts as a try and the record stays for the next.
    startSucceeds = false;
    EXPECT_FALSE(runTask(service->applyPendingUpdateIfReady()));
    EXPECT_EQ(starts, 6);
    EXPECT_TRUE(QFileInfo::exists(service->pendingRecordPath()));

    // Installed at last: the attempts are forgotten with the record.
    running = QStringLiteral("1.3.0");
    EXPECT_FALSE(runTask(service->applyPendingUpdateIfReady()));
    EXPECT_FALSE(QFileInfo::exists(service->installAttemptPath()));
    EXPECT_FALSE(QFileInfo::exists(service->pendingRecordPath()));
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

namespace {

// Resident memory of this process in KiB (Linux); 0 where it cannot be read.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

} // namespace

TEST_F(UpdateServiceTest, AManifestThatNeverEndsIsCutAtItsCapAndTheNextAddressIsTried)
{
    service = makeService({s_sim->manifestUrl(), s_sim->manifestUrl() + QStringLiteral("?alt=1")});
    s_sim->addFault(Json{{"path", kManifestPath.toStdString()}, {"endless", true}, {"times", 1}});
    const long before = residentKiB();
    QElapsedTimer clock;
    clock.start();
    const std::optional<UpdateInfoModel> found = runTask(service->checkForUpdate());
    ASSERT_TRUE(found.has_value()) << traces.join(QLatin1Char('\n')).toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(traced(QStringLiteral("请求失败 (") + s_sim->manifestUrl()
                       + QStringLiteral("): answer larger than 1048576 bytes")))
        << traces.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(s_sim->requestCount(kManifestPath), 2);
    if (before > 0)
        EXPECT_LT(residentKiB() - before, 64 * 1024) << "memory grew with the endless manifest";

    // One that says in advance it is too large is refused before its body is read.
    s_sim->control("POST", QStringLiteral("reset"));
    const Json big = json_read::parse(sendRequest(s_sim->baseUrl(), "PUT", QStringLiteral("/__control/downloads/big.json"),
                                                  QByteArray(2 << 20, ' ') + "{}"))
                         .value_or(Json::object());
    const QString bigUrl = json_read::text(big, "url");
    ASSERT_FALSE(bigUrl.isEmpty());
    service = makeService({bigUrl, s_sim->manifestUrl()});
    traces.clear();
    EXPECT_TRUE(runTask(service->checkForUpdate()).has_value()) << traces.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(traced(QStringLiteral("请求失败 (") + bigUrl + QStringLiteral("): answer larger than 1048576 bytes")))
        << traces.join(QLatin1Char('\n')).toStdString();

    // One that trickles on for ever ends at the request's overall deadline, whatever its pace.
    s_sim->control("POST", QStringLiteral("reset"));
    s_sim->addFault(Json{{"path", kManifestPath.toStdString()}, {"endless", true}, {"times", 1},
                         {"trickle", Json{{"chunkBytes", 16}, {"delayMs", 100}}}});
    UpdateServiceOptions options;
    options.manifestUrls = {s_sim->manifestUrl(), s_sim->manifestUrl() + QStringLiteral("?alt=1")};
    options.supportFolder = support.path();
    options.tempFolder = temp.path();
    options.currentVersion = [] { return QStringLiteral("1.1.16"); };
    options.trace = [this](const QString &line) { traces << line; };
    options.timeouts = {std::chrono::seconds(3), std::nullopt, std::chrono::seconds(2), std::nullopt};
    options.manifestDeadline = std::chrono::milliseconds(1500);
    UpdateService hurried(options);
    traces.clear();
    clock.restart();
    EXPECT_TRUE(runTask(hurried.checkForUpdate()).has_value()) << traces.join(QLatin1Char('\n')).toStdString();
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_TRUE(traced(QStringLiteral("请求失败 (") + s_sim->manifestUrl()
                       + QStringLiteral("): overall time-out after 1500 ms")))
        << traces.join(QLatin1Char('\n')).toStdString();
}

TEST_F(UpdateServiceTest, TheStackOfANetworkFailureGoesToTheDebugCategoryOnly)
{
    service = makeService({QStringLiteral("http://127.0.0.1:1/desktop/win/latest.json")});
    EXPECT_FALSE(runTask(service->checkForUpdate()).has_value());
    EXPECT_TRUE(traced(QStringLiteral("请求失败 (http://127.0.0.1:1/desktop/win/latest.json): ")));
    EXPECT_FALSE(traced(QStringLiteral("堆栈: "))) << traces.join(QLatin1Char('\n')).toStdString();

    // Something unexpected (a manifest of the wrong shape) still has its stack traced.
    service = makeService({s_sim->manifestUrl()});
    s_sim->addFault(Json{{"path", kManifestPath.toStdString()}, {"wrongTypes", true}});
    traces.clear();
    EXPECT_FALSE(runTask(service->checkForUpdate()).has_value());
    EXPECT_TRUE(traced(QStringLiteral("堆栈: ")));
}

TEST_F(UpdateServiceTest, InstallersOfSupersededReleasesAreDeleted)
{
    const QString downloads = service->downloadsFolder();
    QDir().mkpath(downloads);
    for (const char *name : {"Tavrel-1.1.0-windows.exe", "Tavrel-1.1.17-windows.exe"})
        writeFile(QDir(downloads).filePath(QString::fromLatin1(name)), "old");
    // Names are matched without regard to case, as Windows treats them.
    for (const char *name : {"Tavrel-1.1.16-windows.exe", "Tavrel-1.0.0-windows.exe", "Tavrel-1.1.17-windows.exe",
                             "tavrel-1.0.1-Windows.EXE", "Tavrel-1.3.0-windows.exe", "notes.txt", "setup.exe"})
        writeFile(temp.filePath(QString::fromLatin1(name)), "other");

    // 1.2.0 is offered and kept for the next start: every other release's installer in the
    // downloads goes, and in the temporary folder those it overtakes.
    ASSERT_TRUE(runTask(service->checkForUpdate()).has_value());
    ASSERT_EQ(runTask(service->prepareBackgroundUpdate(manifestNow())), BackgroundUpdate::ready);
    EXPECT_EQ(folderEntries(downloads), QStringList{QStringLiteral("Tavrel-1.2.0-windows.exe")});
    EXPECT_EQ(folderEntries(temp.path()), QStringList({QStringLiteral("notes.txt"), QStringLiteral("setup.exe"),
                                                       QStringLiteral("Tavrel-1.3.0-windows.exe")}));
    EXPECT_TRUE(traced(QStringLiteral("已删除被取代版本的安装包: ")));

    // Once 1.2.0 runs, its own installer is superseded too, wherever it lies.
    writeFile(temp.filePath(QStringLiteral("Tavrel-1.2.0-windows.exe")), "forced");
    running = QStringLiteral("1.2.0");
    EXPECT_FALSE(runTask(service->applyPendingUpdateIfReady()));
    EXPECT_FALSE(runTask(service->checkForUpdate()).has_value());
    EXPECT_EQ(folderEntries(downloads), QStringList());
    EXPECT_EQ(folderEntries(temp.path()), QStringList({QStringLiteral("notes.txt"), QStringLiteral("setup.exe"),
                                                       QStringLiteral("Tavrel-1.3.0-windows.exe")}));
}

TEST_F(UpdateServiceTest, WithAKeyAPendingRecordRunsOnlyWithItsSignedManifest)
{
    const Ed25519Pair signer;
    const Ed25519Pair stranger;
    UpdateServiceOptions options;
    options.manifestUrls = {s_sim->manifestUrl()};
    options.supportFolder = support.path();
    options.tempFolder = temp.path();
    options.currentVersion = [] { return QStringLiteral("1.1.16"); };
    options.trace = [this](const QString &line) { traces << line; };
    options.manifestPublicKey = signer.publicKey;
    options.startDetached = [this](const QString &, const QStringList &) {
        ++starts;
        return true;
    };
    UpdateService checked(options);
    const auto serveSigned = [&](const UpdateInfoModel &manifest) {
        const QByteArray bytes = QByteArray::fromStdString(manifest.toJson().dump());
        sendRequest(s_sim->baseUrl(), "PUT", QStringLiteral("/__control/manifest"), bytes);
        sendRequest(s_sim->baseUrl(), "PUT", QStringLiteral("/__control/signature"), signer.sign(bytes).toBase64());
        return bytes;
    };

    // The release as published and signed: its record carries the manifest and its signature.
    const QByteArray published = serveSigned(manifestNow());
    std::optional<UpdateInfoModel> found = runTask(checked.checkForUpdate());
    ASSERT_TRUE(found.has_value()) << traces.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(found->signedBytes, published);
    ASSERT_EQ(runTask(checked.prepareBackgroundUpdate(*found)), BackgroundUpdate::ready);
    const Json record = json_read::parse(readAll(checked.pendingRecordPath())).value_or(Json());
    EXPECT_EQ(QByteArray::fromBase64(json_read::text(record, "signedManifest").toLatin1()), published);
    EXPECT_TRUE(ed25519::verify(signer.publicKey, published,
                                QByteArray::fromBase64(json_read::text(record, "manifestSignature").toLatin1())));
    const QString installer = json_read::text(record, "installerPath");
    const QByteArray good = readAll(installer);

    // A manifest that did not come signed is never kept for the next start.
    UpdateInfoModel unsigned_ = *found;
    unsigned_.signedBytes.clear();
    unsigned_.signature.clear();
    QFile::remove(checked.pendingRecordPath());
    EXPECT_EQ(runTask(checked.prepareBackgroundUpdate(unsigned_)), BackgroundUpdate::failed);
    EXPECT_FALSE(QFileInfo::exists(checked.pendingRecordPath()));

    // Records another program of the user planted: each is refused at start and nothing runs.
    struct Plant {
        const char *name;
        std::function<Json()> record;
    };
    const QByteArray planted = "#!/bin/sh\necho planted\n";
    const QString plantedPath = QDir(checked.downloadsFolder()).filePath(QStringLiteral("Tavrel-9.9.9-windows.exe"));
    const auto plainRecord = [&](const QString &path, const QByteArray &bytes, const QString &version) {
        Json out = Json::object();
        out["version"] = version.toStdString();
        out["installerPath"] = path.toStdString();
        out["sha256"] = sha256Hex(bytes).toStdString();
        out["downloadedAt"] = "2026-01-01T00:00:00.000";
        return out;
    };
    const auto otherManifest = [&](const QByteArray &bytes, const QString &version) {
        UpdateInfoModel m = manifestNow();
        m.version = version;
        m.sha256 = sha256Hex(bytes);
        return QByteArray::fromStdString(m.toJson().dump());
    };
    const Plant plants[] = {
        {"its own installer and digest, no signed manifest",
         [&] {
             writeFile(plantedPath, planted);
             return plainRecord(plantedPath, planted, QStringLiteral("9.9.9"));
         }},
        {"a manifest signed by another key",
         [&] {
             writeFile(plantedPath, planted);
             Json out = plainRecord(plantedPath, planted, QStringLiteral("9.9.9"));
             const QByteArray m = otherManifest(planted, QStringLiteral("9.9.9"));
             out["signedManifest"] = m.toBase64().toStdString();
             out["manifestSignature"] = stranger.sign(m).toBase64().toStdString();
             return out;
         }},
        {"the genuine signed manifest beside another installer",
         [&] {
             writeFile(plantedPath, planted);
             Json out = plainRecord(plantedPath, planted, QStringLiteral("1.2.0"));
             out["signedManifest"] = published.toBase64().toStdString();
             out["manifestSignature"] = signer.sign(published).toBase64().toStdString();
             return out;
         }},
        {"the genuine installer and manifest, claimed as a later version",
         [&] {
             writeFile(installer, good);
             Json out = plainRecord(installer, good, QStringLiteral("9.9.9"));
             out["signedManifest"] = published.toBase64().toStdString();
             out["manifestSignature"] = signer.sign(published).toBase64().toStdString();
             return out;
         }},
    };
    for (const Plant &plant : plants) {
        SCOPED_TRACE(plant.name);
        writeFile(checked.pendingRecordPath(), QByteArray::fromStdString(plant.record().dump()));
        traces.clear();
        EXPECT_FALSE(runTask(checked.applyPendingUpdateIfReady()));
        EXPECT_EQ(starts, 0);
        EXPECT_TRUE(traced(QStringLiteral("待安装更新记录签名校验失败，清理本地记录: ")))
            << traces.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(QFileInfo::exists(checked.pendingRecordPath()));
    }

    // The record the app wrote itself runs.
    ASSERT_EQ(runTask(checked.prepareBackgroundUpdate(*found)), BackgroundUpdate::ready);
    EXPECT_TRUE(runTask(checked.applyPendingUpdateIfReady())) << traces.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(starts, 1);
}

namespace {

// A TLS server on loopback with a certificate made for it: `/moved` redirects to `/final` on
// itself, `/final` answers `body`, and every other path redirects to `plainTarget` over http.
class RedirectingTlsServer : public QSslServer {
public:
    RedirectingTlsServer(QByteArray body, QString plainTarget) : m_body(std::move(body)), m_plain(std::move(plainTarget))
    {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                                &EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME *name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert.get(), name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(cert.get(), san, -1);
        X509_EXTENSION_free(san);
        X509_sign(cert.get(), key.get(), EVP_sha256());
        std::unique_ptr<BIO, decltype(&BIO_free)> certOut(BIO_new(BIO_s_mem()), &BIO_free);
        std::unique_ptr<BIO, decltype(&BIO_free)> keyOut(BIO_new(BIO_s_mem()), &BIO_free);
        PEM_write_bio_X509(certOut.get(), cert.get());
        PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        const auto text = [](BIO *bio) {
            char *data = nullptr;
            const long size = BIO_get_mem_data(bio, &data);
            return QByteArray(data, int(size));
        };
        m_certificatePem = text(certOut.get());
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(m_certificatePem));
        tls.setPrivateKey(QSslKey(text(keyOut.get()), QSsl::Ec));
        setSslConfiguration(tls);
        connect(this, &QSslServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_buffer[socket] += socket->readAll();
                    if (!m_buffer[socket].contains("\r\n\r\n"))
                        return;
                    const QByteArray path = m_buffer[socket].split(' ').value(1);
                    ++m_hits[path];
                    if (path == "/final")
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                      + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
                    else
                        socket->write("HTTP/1.1 302 Found\r\nLocation: "
                                      + (path == "/moved" ? url("/final").toUtf8() : m_plain.toUtf8())
                                      + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
        listen(QHostAddress::LocalHost);
    }
    QString url(const QString &path) const { return QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path); }
    const QByteArray &certificatePem() const { return m_certificatePem; }
    int hits(const QByteArray &path) const { return m_hits.value(path); }

private:
    QByteArray m_body;
    QString m_plain;
    QByteArray m_certificatePem;
    QHash<QTcpSocket *, QByteArray> m_buffer;
    QHash<QByteArray, int> m_hits;
};

} // namespace

TEST_F(UpdateServiceTest, TheCurlFallbackFollowsRedirectsToHttpsOnly)
{
    const QString realCurl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (realCurl.isEmpty())
        GTEST_SKIP() << "no curl on the search path";
    const QByteArray manifest = QByteArray::fromStdString(manifestNow().toJson().dump());
    RedirectingTlsServer tls(manifest, s_sim->manifestUrl());
    ASSERT_TRUE(tls.isListening());
    QTemporaryDir trust;
    const QString bundle = trust.filePath(QStringLiteral("ca.pem"));
    writeFile(bundle, tls.certificatePem());
    // The real curl, trusting this test's certificate through its own setting.
    ScopedEnv caBundle("CURL_CA_BUNDLE", bundle.toUtf8());

    UpdateServiceOptions options;
    options.manifestUrls = {tls.url(QStringLiteral("/desktop/win/latest.json"))};
    options.supportFolder = support.path();
    options.currentVersion = [] { return QStringLiteral("1.1.16"); };
    options.trace = [this](const QString &line) { traces << line; };
    options.curlProgram = realCurl;
    UpdateService viaCurl(options);

    // https → http: refused, and the plain address never hears of it.
    EXPECT_FALSE(runTask(viaCurl._fetchJsonViaWindowsCurl(tls.url(QStringLiteral("/desktop/win/latest.json")))));
    EXPECT_EQ(tls.hits("/desktop/win/latest.json"), 1);
    EXPECT_EQ(s_sim->requestCount(kManifestPath), 1); // manifestNow() above only
    EXPECT_TRUE(traced(QStringLiteral("curl 回退失败: exit=1 "))) << traces.join(QLatin1Char('\n')).toStdString();

    // https → https is followed.
    traces.clear();
    const std::optional<UpdateInfoModel> found = runTask(viaCurl._fetchJsonViaWindowsCurl(tls.url(QStringLiteral("/moved"))));
    ASSERT_TRUE(found.has_value()) << traces.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(found->version, QStringLiteral("1.2.0"));
    EXPECT_EQ(tls.hits("/final"), 1);
}
