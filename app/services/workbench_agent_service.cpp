#include "services/workbench_agent_service.h"

#include "platform/known_folders.h"
#include "platform/off_thread.h"
#include "platform/process_tools.h"
#include "services/agent_ensure_operation.h"
#include "services/agent_local_secrets.h"
#include "services/agent_process_registry.h"
#include "services/app_install_paths.h"
#include "utils/aes_gcm.h"
#include "utils/error_hooks.h"
#include "utils/http_client.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QWebSocket>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cmath>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace std::chrono_literals;

WorkbenchAgentServiceException::WorkbenchAgentServiceException(QString message)
    : AppException(QStringLiteral("WorkbenchAgentServiceException"), std::move(message))
{
}

namespace {

constexpr qsizetype kOutputTailLimit = 3500;

// Process-wide: every instance shares the ensure in progress.
QPointer<AgentEnsureOperation> &inflightEnsure()
{
    static QPointer<AgentEnsureOperation> op;
    return op;
}

QString nativeJoin(const QString &dir, const QString &relative)
{
    return QDir::toNativeSeparators(QDir(dir).filePath(relative));
}

QString entryScriptRelative()
{
    return QDir::toNativeSeparators(QStringLiteral("src/index.js"));
}

bool fileExists(const QString &path)
{
    return QFileInfo(path).isFile();
}

QStringList ownRuntimes(const QString &root)
{
    const QString node = AppInstallPaths::nodeExecutableName();
    return {nativeJoin(root, node), nativeJoin(root, QStringLiteral("node/") + node),
            nativeJoin(root, QStringLiteral(".runtime/") + node)};
}

QCoro::Task<std::optional<QString>> readToken()
{
    std::optional<QString> token;
    try {
        token = co_await AgentLocalSecrets::authToken();
    } catch (...) {
        token.reset();
    }
    co_return token;
}

void setToken(HttpRequest &request, const std::optional<QString> &token)
{
    if (token)
        request.headers.set("Authorization", "Bearer " + token->toUtf8());
    else
        request.headers.remove("Authorization");
}

bool isStatus(const HttpError &error, int status)
{
    return error.status() && *error.status() == status;
}

std::optional<Json> bodyOf(const HttpError &error)
{
    if (!error.response())
        return std::nullopt;
    return json_read::parse(error.response()->body);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared state. Operations hold it by shared pointer, so an ensure that other screens await can
// finish after the instance that began it is gone.

struct WorkbenchAgentService::Core : std::enable_shared_from_this<Core> {
    explicit Core(WorkbenchAgentOptions opts)
        : options(std::move(opts)),
          http(HttpClientOptions{
              QStringLiteral("http://%1:%2").arg(options.host).arg(options.port),
              HttpTimeouts{options.connectTimeout, std::nullopt, options.receiveTimeout},
              {}, true, 5, {}})
    {
    }
    ~Core() { unbindOutput(); }

    WorkbenchAgentOptions options;
    HttpClient http;
    QPointer<QProcess> process;
    QString outputTail;
    QList<QMetaObject::Connection> outputSubscriptions;
    std::optional<QString> lastLaunchError;
    std::optional<QString> lastFailureDescription;
    // Whether the last launch found a system Node; none when it did not look.
    std::optional<bool> systemNodeFound;
    // The agent process whose listener was last found to be ours. While it runs, requests skip
    // the process and port-table scan; a failed connection or another process brings it back.
    QPointer<QProcess> trustedProcess;
    qint64 trustedPid = 0;

    bool listenerTrusted() const
    {
        const QProcess *held = AgentProcessRegistry::current();
        return trustedProcess && held == trustedProcess.data() && held->state() == QProcess::Running
               && held->processId() == trustedPid;
    }

    void trustListener()
    {
        QProcess *held = AgentProcessRegistry::current();
        if (held && held->state() == QProcess::Running) {
            trustedProcess = held;
            trustedPid = held->processId();
        }
    }

    void distrustListener()
    {
        trustedProcess.clear();
        trustedPid = 0;
    }

    void appendOutput(const QString &chunk)
    {
        outputTail += chunk;
        if (outputTail.size() > kOutputTailLimit)
            outputTail = outputTail.right(kOutputTailLimit);
    }

    void unbindOutput()
    {
        for (const auto &c : std::as_const(outputSubscriptions))
            QObject::disconnect(c);
        outputSubscriptions.clear();
    }

    void bindOutput(QProcess *p)
    {
        unbindOutput();
        if (!p || p->state() == QProcess::NotRunning) {
            lastLaunchError = QStringLiteral("stdio is not connected");
            return;
        }
        std::weak_ptr<Core> weak = weak_from_this();
        auto errDecoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
        auto outDecoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
        outputSubscriptions << QObject::connect(p, &QProcess::readyReadStandardError, p, [weak, p, errDecoder] {
            const QByteArray bytes = p->readAllStandardError();
            if (auto core = weak.lock())
                core->appendOutput(errDecoder->decode(bytes));
        });
        outputSubscriptions << QObject::connect(p, &QProcess::readyReadStandardOutput, p, [weak, p, outDecoder] {
            const QByteArray bytes = p->readAllStandardOutput();
            if (auto core = weak.lock())
                core->appendOutput(outDecoder->decode(bytes));
        });
    }

    void attachProcess(QProcess *p)
    {
        process = p;
        AgentProcessRegistry::attach(p);
        bindOutput(p);
    }

    QProcessEnvironment environment(const std::optional<QString> &token) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("APP_PARENT_PID"), QString::number(QCoreApplication::applicationPid()));
        env.insert(QStringLiteral("AGENT_AUTH_TOKEN"), token.value_or(QString()));
        // The agent must listen where this client looks.
        env.insert(QStringLiteral("AGENT_PORT"), QString::number(options.port));
        return env;
    }

    QString describeFailure() const;
    void forceKillPort() const;

    // The port's listeners as the system tells them; safe to call from any thread.
    std::function<std::vector<long>()> sweeper() const
    {
        const int port = options.port;
        auto custom = options.portSweep;
        return [port, custom] { return custom ? custom(port) : process_tools::pidsListeningOnPort(port); };
    }
};

// Starts a program and waits, without holding the UI thread, until it runs; the error text when
// it did not.
static QCoro::Task<std::optional<QString>> startProcess(std::shared_ptr<WorkbenchAgentService::Core> core, QString program,
                                                        QStringList args, QString workDir, QProcessEnvironment env,
                                                        bool viaShell)
{
    auto *p = new QProcess;
    QString realProgram = program;
    QStringList realArgs = args;
    if (viaShell) {
#ifdef Q_OS_WIN
        realProgram = platform::commandShell();
        realArgs = QStringList{QStringLiteral("/c"), program} + args;
#else
        // Arguments travel as positional parameters, never as shell text.
        realProgram = QStringLiteral("/bin/sh");
        realArgs = QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\""), program} + args;
#endif
    }
    p->setProgram(realProgram);
    p->setArguments(realArgs);
    if (!workDir.isEmpty())
        p->setWorkingDirectory(workDir);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->setStandardInputFile(QProcess::nullDevice());
#ifndef Q_OS_WIN
    // Own process group, so killing the agent also ends a shell or npm in front of it.
    p->setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    QPointer<QProcess> guard = p;
    p->start();
    // Until it runs or has failed: a failed start ends in an error, not in "started", and
    // waiting for the signal would sit out the whole limit.
    QElapsedTimer clock;
    clock.start();
    while (guard && guard->state() == QProcess::Starting && clock.elapsed() < 10000)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (!guard)
        co_return QStringLiteral("failed to start");
    const bool running = p->state() == QProcess::Running;
    if (!running) {
        const QString error = p->errorString();
        delete p;
        co_return error.isEmpty() ? QStringLiteral("failed to start") : error;
    }
    core->attachProcess(p);
    co_return std::nullopt;
}


namespace {

enum class ListenerOwners { nobody, ours, foreign, unnamed };

constexpr char kChallengeHeader[] = "X-Agent-Challenge";
constexpr char kProofHeader[] = "X-Agent-Proof";

// Hex HMAC-SHA256 keyed by the token over "agent-proof:" + challenge, as the agent makes it.
QByteArray tokenProof(const QByteArray &token, const QByteArray &challenge)
{
    const QByteArray message = QByteArrayLiteral("agent-proof:") + challenge;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), token.constData(), static_cast<int>(token.size()),
              reinterpret_cast<const unsigned char *>(message.constData()), static_cast<size_t>(message.size()), mac,
              &length))
        return {};
    return QByteArray(reinterpret_cast<const char *>(mac), static_cast<qsizetype>(length)).toHex();
}

bool sameProof(QByteArray given, const QByteArray &expected)
{
    given = given.trimmed().toLower();
    return !expected.isEmpty() && given.size() == expected.size()
           && CRYPTO_memcmp(given.constData(), expected.constData(), static_cast<size_t>(expected.size())) == 0;
}

} // namespace

// A listener whose owner the system cannot name must show that it knows the token, without the
// token being sent: it answers our fresh challenge with the token's HMAC of it.
static QCoro::Task<bool> listenerProvesToken(std::shared_ptr<WorkbenchAgentService::Core> core)
{
    const std::optional<QString> token = co_await readToken();
    if (!token || token->isEmpty())
        co_return false;
    QByteArray challenge;
    try {
        challenge = aes_gcm::randomBytes(32).toHex();
    } catch (...) {
        co_return false;
    }
    HttpRequest request;
    request.url = QStringLiteral("/health");
    request.headers.set(kChallengeHeader, challenge);
    request.followRedirects = false;
    // The proof rides on any answer; the status is not what is checked here.
    request.acceptStatus = [](int) { return true; };
    std::optional<HttpResponse> response;
    try {
        response = co_await core->http.send(request);
    } catch (...) {
        response.reset();
    }
    co_return response && sameProof(response->header(kProofHeader), tokenProof(token->toUtf8(), challenge));
}

// Whether whatever listens on the agent's port is this app or a process it started: the token
// and the merchant's options go to nobody else. Nobody listening counts as ours (the request then
// fails on its own). A system that does not answer in time gets a no. Under wine every listener's
// owner reads 0; such a listener has to prove itself instead. A yes holds for the agent process we
// hold until a connection fails or another process takes its place: whoever took the port since
// would have had to outlive it.
static QCoro::Task<bool> listenerIsOurs(std::shared_ptr<WorkbenchAgentService::Core> core)
{
    if (core->listenerTrusted())
        co_return true;
    core->distrustListener();
    std::function<ListenerOwners()> look = [sweep = core->sweeper()] {
        bool unnamed = false;
        bool any = false;
        for (long pid : sweep()) {
            any = true;
            if (pid == 0)
                unnamed = true;
            else if (!process_tools::isSelfOrDescendant(pid))
                return ListenerOwners::foreign;
        }
        if (!any)
            return ListenerOwners::nobody;
        return unnamed ? ListenerOwners::unnamed : ListenerOwners::ours;
    };
    const std::optional<ListenerOwners> owners = co_await offThread(std::move(look), core->options.systemCallLimit);
    if (!owners || *owners == ListenerOwners::foreign)
        co_return false;
    if (*owners == ListenerOwners::nobody)
        co_return true;
    bool ours = *owners == ListenerOwners::ours;
    if (!ours) {
        auto proving = listenerProvesToken(core);
        ours = co_await std::move(proving);
    }
    if (ours)
        core->trustListener();
    co_return ours;
}

// Kills what listens on the agent's port and was started by this process, directly or through
// others; never this process, a system one (0 also stands for an owner the system cannot name) or
// a program we did not start.
static void killPortListeners(const std::function<std::vector<long>()> &look)
{
    const long self = process_tools::currentProcessId();
    for (long pid : look())
        if (pid != self && !process_tools::isSystemProcessId(pid) && process_tools::isSelfOrDescendant(pid))
            process_tools::forceKill(pid, false);
}

// A listener on the agent's port that this process did not start: its id (0 when the system
// does not name it), or none when the port holds only ours or nothing. A single such listener that
// proves it holds our token is an agent an earlier run of the app left behind: it is ended and
// does not count.
static QCoro::Task<std::optional<long>> foreignPortHolder(std::shared_ptr<WorkbenchAgentService::Core> core)
{
    std::function<std::vector<long>()> look = [sweep = core->sweeper()] {
        std::vector<long> foreign;
        for (long pid : sweep())
            if (pid != 0 && !process_tools::isSelfOrDescendant(pid)
                && std::find(foreign.begin(), foreign.end(), pid) == foreign.end())
                foreign.push_back(pid);
        return foreign;
    };
    const std::optional<std::vector<long>> found = co_await offThread(std::move(look), core->options.systemCallLimit);
    // A system that cannot tell leaves the start to find out.
    if (!found || found->empty())
        co_return std::nullopt;
    const long pid = found->front();
    if (found->size() == 1 && !process_tools::isSystemProcessId(pid)) {
        auto proving = listenerProvesToken(core);
        if (co_await std::move(proving)) {
            std::function<bool()> kill = [pid] { return process_tools::forceKill(pid, false); };
            co_await offThread(std::move(kill), core->options.systemCallLimit);
            co_await QCoro::sleepFor(core->options.afterSweep);
            co_return std::nullopt;
        }
    }
    co_return pid;
}

// Off the UI thread and within the limit.
static QCoro::Task<void> sweepAgentPort(std::shared_ptr<WorkbenchAgentService::Core> core)
{
    std::function<bool()> sweep = [look = core->sweeper()] {
        killPortListeners(look);
        return true;
    };
    co_await offThread(std::move(sweep), core->options.systemCallLimit);
}

QString foreignListenerMessage(int port)
{
    return QStringLiteral("端口 %1 上运行的不是本应用启动的 Agent，已拒绝向其发送凭据").arg(port);
}

QString portTakenMessage(const QString &host, int port, long pid)
{
    const QString who = pid > 0 ? QStringLiteral("其它程序（进程 %1）").arg(pid) : QStringLiteral("其它程序");
    return QStringLiteral("%1:%2 已被%3占用，Agent 无法启动。请关闭该程序或释放端口 %2 后重试。").arg(host).arg(port).arg(who);
}

QString WorkbenchAgentService::Core::describeFailure() const
{
    const auto root = AppInstallPaths::findBundledAgentDirectorySync();
    if (!root)
        return QStringLiteral("未在安装目录找到 agent（需含 package.json、run.cjs 或 src/index.js）。已检查：") + AppInstallPaths::agentDirectoryCandidatePaths().join(QStringLiteral(" ; "));
    if (!fileExists(nativeJoin(*root, QStringLiteral("run.cjs"))) && !fileExists(nativeJoin(*root, entryScriptRelative())))
        return QStringLiteral("agent 目录缺少 src\\index.js。请使用包含完整 agent 源码的安装包，或在安装目录 agent 下补全 Node 工程后再试。");
    if (!QFileInfo(nativeJoin(*root, QStringLiteral("node_modules"))).isDir())
        return QStringLiteral("agent 目录缺少 node_modules。请在 agent 目录执行 npm ci（或 npm install）安装依赖后重试，或使用已带依赖的发行包。");
    bool hasRuntime = false;
    for (const QString &runtime : ownRuntimes(*root))
        hasRuntime = hasRuntime || fileExists(runtime);
    const bool systemNode =
        systemNodeFound ? *systemNodeFound : AppInstallPaths::resolveSystemNodeExecutable().has_value();
    if (!hasRuntime && !systemNode)
        return QStringLiteral("未检测到 Node.js。请将官方 node.exe 复制到「{agentRoot}」下，或安装 Node 并保证可执行文件在 PATH 中。").replace(QStringLiteral("{agentRoot}"), *root);

    QString text = QStringLiteral("已尝试启动 Agent，但 {host}:{port} 仍无响应。请检查杀毒/防火墙是否拦截 node.exe，或结束占用端口 {port} 的其它程序。")
                       .replace(QStringLiteral("{host}"), options.host)
                       .replace(QStringLiteral("{port}"), QString::number(options.port));
    const QString tail = outputTail.trimmed();
    const QString launchError = lastLaunchError.value_or(QString()).trimmed();
    if (!tail.isEmpty())
        text += QStringLiteral("\n\n子进程输出（节选）：\n") + tail;
    else if (!launchError.isEmpty())
        text += QStringLiteral("\n\n启动异常：\n") + launchError;
    return text;
}

void WorkbenchAgentService::Core::forceKillPort() const
{
    try {
        killPortListeners(sweeper());
    } catch (...) {
        // A sweep that cannot look or kill leaves the start to fail with its own text.
    }
}

namespace {

using Core = WorkbenchAgentService::Core;

// Token on every request, and one repeat with the token read anew after a 401.
QCoro::Task<HttpResponse> sendWithToken(std::shared_ptr<Core> core, HttpRequest request)
{
    const bool ours = co_await listenerIsOurs(core);
    if (!ours)
        throw WorkbenchAgentServiceException(foreignListenerMessage(core->options.port));
    setToken(request, co_await readToken());
    std::optional<HttpResponse> response;
    std::optional<HttpError> failure;
    try {
        response = co_await core->http.send(request);
    } catch (const HttpError &error) {
        failure = error;
    }
    // Whoever answers after a broken connection is looked at again.
    if (failure && failure->kind() != HttpErrorKind::BadResponse && failure->kind() != HttpErrorKind::Cancelled)
        core->distrustListener();
    if (failure && isStatus(*failure, 401)) {
        HttpRequest repeat = request;
        setToken(repeat, co_await readToken());
        try {
            response = co_await core->http.send(repeat);
            failure.reset();
        } catch (const HttpError &) {
            // The first failure is the one reported.
        }
    }
    if (failure)
        throw *failure;
    co_return std::move(*response);
}

Json extractData(const QByteArray &body)
{
    Json envelope = Json::object();
    if (const auto parsed = json_read::parse(body); parsed && parsed->is_object())
        envelope = *parsed;
    const Json *code = json_read::member(envelope, "code");
    if (code && code->is_number() && *code == 0) {
        const Json *data = json_read::member(envelope, "data");
        return data && data->is_object() ? *data : Json::object();
    }
    const Json *message = json_read::member(envelope, "message");
    const auto text = message ? json_read::textOf(*message) : std::nullopt;
    throw WorkbenchAgentServiceException(text.value_or(QStringLiteral("请求失败")));
}

QString wrapError(const HttpError &error, const QString &prefix)
{
    if (const auto body = bodyOf(error); body && body->is_object()) {
        const Json *message = json_read::member(*body, "message");
        if (message && !message->is_null()) {
            if (const auto text = json_read::textOf(*message))
                return *text;
        }
    }
    return prefix + QStringLiteral("，请检查 Agent 是否正在运行");
}

HttpRequest makeRequest(const QByteArray &method, const QString &path, std::optional<Json> body = std::nullopt)
{
    HttpRequest request;
    request.method = method;
    request.url = path;
    if (body)
        request.body = HttpJsonBody{std::move(*body)};
    return request;
}

QCoro::Task<Json> call(std::shared_ptr<Core> core, HttpRequest request, QString prefix)
{
    std::optional<HttpResponse> response;
    std::optional<QString> failure;
    try {
        response = co_await sendWithToken(core, request);
    } catch (const HttpError &error) {
        failure = wrapError(error, prefix);
    }
    if (failure)
        throw WorkbenchAgentServiceException(*failure);
    co_return extractData(response->body);
}

// /health or another GET whose envelope says code 0.
QCoro::Task<bool> answersWithCodeZero(std::shared_ptr<Core> core, QString path)
{
    bool ok = false;
    try {
        const HttpResponse response = co_await sendWithToken(core, makeRequest("GET", path));
        const auto body = json_read::parse(response.body);
        const Json *code = body ? json_read::member(*body, "code") : nullptr;
        ok = code && code->is_number() && *code == 0;
    } catch (...) {
        ok = false;
    }
    co_return ok;
}

QCoro::Task<bool> isAlive(std::shared_ptr<Core> core)
{
    return answersWithCodeZero(std::move(core), QStringLiteral("/health"));
}

QCoro::Task<bool> isReady(std::shared_ptr<Core> core)
{
    return answersWithCodeZero(std::move(core), QStringLiteral("/api/session/current"));
}

QCoro::Task<void> shutdownRemote(std::shared_ptr<Core> core, QString reason)
{
    try {
        Json body = {{"reason", reason.toStdString()}};
        co_await sendWithToken(core, makeRequest("POST", QStringLiteral("/api/system/shutdown"), std::move(body)));
    } catch (...) {
        // Nothing listening, or it is already going.
    }
}

QCoro::Task<void> shutdownLocal(std::shared_ptr<Core> core)
{
    core->unbindOutput();
    co_await AgentProcessRegistry::shutdown();
    core->process.clear();
}

QCoro::Task<void> cleanUp(std::shared_ptr<Core> core)
{
    co_await sweepAgentPort(core);
    co_await QCoro::sleepFor(core->options.afterSweep);
    co_await shutdownLocal(core);
    co_await QCoro::sleepFor(core->options.afterShutdown);
}

QCoro::Task<bool> launchFromNodeSource(std::shared_ptr<Core> core)
{
    bool started = false;
    const auto root = AppInstallPaths::findBundledAgentDirectorySync();
    const QString entryIndex = root ? nativeJoin(*root, entryScriptRelative()) : QString();
    const QString entryRun = root ? nativeJoin(*root, QStringLiteral("run.cjs")) : QString();
    if (root && (fileExists(entryIndex) || fileExists(entryRun))) {
        const QProcessEnvironment env = core->environment(co_await readToken());
        const QString entry = fileExists(entryIndex) ? entryScriptRelative() : QStringLiteral("run.cjs");
        const bool hasPackageJson = fileExists(nativeJoin(*root, QStringLiteral("package.json")));

        for (const QString &runtime : ownRuntimes(*root)) {
            if (started || !fileExists(runtime))
                continue;
            const QString lower = runtime.toLower();
            const bool direct = lower.endsWith(u".exe") || lower.endsWith(u".cmd") || lower.endsWith(u".bat");
#ifdef Q_OS_WIN
            const bool viaShell = !direct;
#else
            const bool viaShell = false; // a runtime without an extension is a plain executable here
            Q_UNUSED(direct);
#endif
            auto starting = startProcess(core, runtime, {entry}, *root, env, viaShell);
            const auto error = co_await std::move(starting);
            if (error)
                core->lastLaunchError = QStringLiteral("使用 bundled node 启动失败：%1 -> %2").arg(runtime, *error);
            else
                started = true;
        }
        if (!started) {
            // Registry and PATH queries can be commands: off the UI thread, bounded.
            std::function<std::optional<QString>()> find = [] { return AppInstallPaths::resolveSystemNodeExecutable(); };
            const std::optional<std::optional<QString>> found =
                co_await offThread(std::move(find), core->options.systemCallLimit);
            core->systemNodeFound = found && found->has_value();
            if (const std::optional<QString> node = found.value_or(std::nullopt)) {
                auto starting = startProcess(core, *node, {entry}, *root, env, false);
                const auto error = co_await std::move(starting);
                if (error)
                    core->lastLaunchError = QStringLiteral("使用系统 Node 启动失败：%1 -> %2").arg(*node, *error);
                else
                    started = true;
            }
        }
        if (!started && hasPackageJson) {
            std::function<std::optional<QString>()> findNpm = [] { return AppInstallPaths::resolveWindowsNpmCmd(); };
            const std::optional<std::optional<QString>> npmFound =
                co_await offThread(std::move(findNpm), core->options.systemCallLimit);
            if (const std::optional<QString> npm = npmFound.value_or(std::nullopt)) {
                auto starting = startProcess(core, *npm, {QStringLiteral("start")}, *root, env, false);
                const auto error = co_await std::move(starting);
                if (error)
                    core->lastLaunchError = QStringLiteral("使用 npm.cmd 启动失败：%1 -> %2").arg(*npm, *error);
                else
                    started = true;
            }
            if (!started) {
#ifdef Q_OS_WIN
                auto starting = startProcess(core, platform::commandShell(),
                                               {QStringLiteral("/c"), QStringLiteral("npm"), QStringLiteral("start")},
                                               *root, env, false);
#else
                auto starting = startProcess(core, QStringLiteral("npm"), {QStringLiteral("start")}, *root, env, true);
#endif
                const auto error = co_await std::move(starting);
                if (error)
                    core->lastLaunchError = QStringLiteral("使用 cmd npm start 启动失败：%1").arg(*error);
                else
                    started = true;
            }
        }
    }
    co_return started;
}

QStringList packagedAgentCandidates()
{
    const QString e = AppInstallPaths::executableDirectory();
    const QString c = QDir::currentPath();
    const QString exe = AppInstallPaths::packagedAgentName();
    const QString inAgent = QStringLiteral("agent/") + exe;
    if (!AppInstallPaths::developmentLookup())
        return {nativeJoin(e, exe), nativeJoin(e, inAgent)};
    return {nativeJoin(e, exe), nativeJoin(e, inAgent), nativeJoin(c, exe), nativeJoin(c, inAgent),
            nativeJoin(c, QStringLiteral("../") + exe), nativeJoin(c, QStringLiteral("../") + inAgent),
            nativeJoin(c, QStringLiteral("data/assets/") + exe), nativeJoin(c, QStringLiteral("assets/") + exe)};
}

QCoro::Task<bool> launchLocal(std::shared_ptr<Core> core)
{
    bool started = co_await launchFromNodeSource(core);
    if (!started) {
        std::optional<QString> packaged;
        for (const QString &candidate : packagedAgentCandidates()) {
            if (!packaged && fileExists(candidate))
                packaged = candidate;
        }
        if (packaged) {
            const QProcessEnvironment env = core->environment(co_await readToken());
#ifdef Q_OS_WIN
            auto starting = startProcess(core, *packaged, {}, QString(), env, true);
            started = !(co_await std::move(starting));
#else
            auto starting = startProcess(core, *packaged, {}, QString(), env, false);
            started = !(co_await std::move(starting));
#endif
        }
    }
    co_return started;
}

bool isRunning(const QPointer<QProcess> &process)
{
    return process && process->state() != QProcess::NotRunning;
}

// Starts the agent; the process this start launched, or null when it launched nothing.
QCoro::Task<QPointer<QProcess>> launchAgent(std::shared_ptr<Core> core)
{
    // A process from an earlier start, dead or alive, is not this start's.
    core->process.clear();
    co_await launchLocal(core);
    // A copy: co_return moves from what it is given.
    QPointer<QProcess> started = core->process;
    co_return started;
}

// Looks at /health at once, then polls until it answers, `budget` has passed since the first
// look, or `process`, the agent we started (none: nothing started), has ended: nothing else is
// coming up.
QCoro::Task<bool> waitUntilAlive(std::shared_ptr<Core> core, QPointer<QProcess> process, std::chrono::milliseconds budget)
{
    QElapsedTimer clock;
    clock.start();
    bool alive = co_await isAlive(core);
    while (!alive && isRunning(process) && clock.elapsed() < budget.count()) {
        co_await QCoro::sleepFor(core->options.pollInterval);
        alive = co_await isAlive(core);
    }
    co_return alive;
}

QCoro::Task<bool> ensureInternal(std::shared_ptr<Core> core, bool forceRestart)
{
    core->lastFailureDescription.reset();
    core->lastLaunchError.reset();
    bool ready = false;
    bool needsCleanUp = forceRestart;
    if (forceRestart) {
        co_await shutdownRemote(core, QStringLiteral("restart_requested"));
    } else {
        const bool alive = co_await isAlive(core);
        if (alive) {
            ready = co_await isReady(core);
            // Alive but refusing our token: an agent of another token holds the port.
            needsCleanUp = !ready;
        }
    }
    if (!ready) {
        if (needsCleanUp) {
            co_await cleanUp(core);
        } else if (QProcess *held = AgentProcessRegistry::current(); held && held->state() != QProcess::NotRunning) {
            // Ours, yet not answering as ours (under wine: left with an old token, which no sweep
            // can find). It goes before the new start, or the new agent may find the port taken.
            co_await shutdownLocal(core);
        }
        // A program we did not start keeps the port: say so now rather than after the wait,
        // and leave it running.
        const std::optional<long> holder = co_await foreignPortHolder(core);
        if (holder) {
            core->lastFailureDescription = portTakenMessage(core->options.host, core->options.port, *holder);
            co_return false;
        }
        core->outputTail.clear();
        const QPointer<QProcess> started = co_await launchAgent(core);
        ready = co_await waitUntilAlive(core, started, core->options.startWait);
        if (!ready)
            core->lastFailureDescription = core->describeFailure();
    }
    co_return ready;
}

QCoro::Task<void> runEnsure(std::shared_ptr<Core> core, QPointer<AgentEnsureOperation> op,
                            QPointer<AgentEnsureOperation> previous, bool forceRestart)
{
    if (previous)
        co_await AgentEnsureOperation::await(previous);
    bool ok = false;
    try {
        ok = co_await ensureInternal(core, forceRestart);
    } catch (...) {
        ok = false;
    }
    if (inflightEnsure() == op)
        inflightEnsure().clear();
    if (op) {
        op->finish(ok);
        op->deleteLater();
    }
}

QCoro::Task<bool> recoverAfterAuthFailure(std::shared_ptr<Core> core)
{
    bool ok = false;
    try {
        co_await cleanUp(core);
        const QPointer<QProcess> started = co_await launchAgent(core);
        ok = co_await waitUntilAlive(core, started, core->options.recoveryWait);
    } catch (...) {
        ok = false;
    }
    co_return ok;
}

// Start, resume and retry: after a 401 that the token repeat did not cure, restart the agent
// (it may hold an old token) and try once more.
QCoro::Task<Json> callRecovering(std::shared_ptr<Core> core, HttpRequest request, QString prefix)
{
    std::optional<HttpResponse> response;
    std::optional<HttpError> failure;
    try {
        response = co_await sendWithToken(core, request);
    } catch (const HttpError &error) {
        failure = error;
    }
    if (failure && isStatus(*failure, 401)) {
        const bool recovered = co_await recoverAfterAuthFailure(core);
        if (recovered) {
            try {
                response = co_await sendWithToken(core, request);
                failure.reset();
            } catch (const HttpError &error) {
                failure = error;
            }
        }
    }
    if (failure)
        throw WorkbenchAgentServiceException(wrapError(*failure, prefix));
    co_return extractData(response->body);
}

QCoro::Task<WorkbenchSessionModel> sessionFrom(QCoro::Task<Json> call)
{
    const Json data = co_await std::move(call);
    co_return WorkbenchSessionModel::fromJson(data);
}

Json sessionBody(const QString &sessionId, const std::optional<Json> &options)
{
    Json body = {{"sessionId", sessionId.toStdString()}};
    if (options)
        body["options"] = *options;
    return body;
}

QCoro::Task<void> stopIgnoringFailure(std::shared_ptr<Core> core, QString sessionId)
{
    try {
        Json body = {{"sessionId", sessionId.toStdString()},
                     {"reason", WorkbenchAgentService::defaultStopReason().toStdString()}};
        co_await call(core, makeRequest("POST", QStringLiteral("/api/session/stop"), std::move(body)),
                      QStringLiteral("停止会话失败"));
    } catch (...) {
        // The agent may be gone already.
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

WorkbenchAgentService::WorkbenchAgentService(QObject *parent) : WorkbenchAgentService(WorkbenchAgentOptions{}, parent)
{
}

WorkbenchAgentService::WorkbenchAgentService(WorkbenchAgentOptions options, QObject *parent)
    : QObject(parent), m_core(std::make_shared<Core>(std::move(options)))
{
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, [this] { startDetached(_doConnect(m_reconnectTarget)); });
}

WorkbenchAgentService::~WorkbenchAgentService()
{
    // The sockets must not call back into a half-destroyed object.
    for (QWebSocket *socket : {m_socket.data(), m_pendingSocket.data()}) {
        if (socket) {
            socket->disconnect(this);
            delete socket;
        }
    }
}

const QString &WorkbenchAgentService::host() const { return m_core->options.host; }
int WorkbenchAgentService::port() const { return m_core->options.port; }

QCoro::Task<bool> WorkbenchAgentService::ensureAgentAlive(bool forceRestart)
{
    QPointer<AgentEnsureOperation> &slot = inflightEnsure();
    if (slot && !forceRestart)
        return AgentEnsureOperation::await(slot);
    QPointer<AgentEnsureOperation> previous = slot;
    QPointer<AgentEnsureOperation> op = new AgentEnsureOperation;
    slot = op;
    startDetached(runEnsure(m_core, op, previous, forceRestart));
    return AgentEnsureOperation::await(op);
}

QCoro::Task<bool> WorkbenchAgentService::isAgentAlive() { return isAlive(m_core); }
QCoro::Task<bool> WorkbenchAgentService::isAgentReadyForClient() { return isReady(m_core); }
QCoro::Task<void> WorkbenchAgentService::shutdownAgentProcess() { return shutdownLocal(m_core); }
QCoro::Task<void> WorkbenchAgentService::shutdownRemoteAgent(QString reason) { return shutdownRemote(m_core, std::move(reason)); }
std::optional<QString> WorkbenchAgentService::lastFailureDescription() const { return m_core->lastFailureDescription; }
std::optional<QString> WorkbenchAgentService::lastLaunchError() const { return m_core->lastLaunchError; }
QString WorkbenchAgentService::outputTail() const { return m_core->outputTail; }
QProcess *WorkbenchAgentService::agentProcess() const { return m_core->process.data(); }
QCoro::Task<bool> WorkbenchAgentService::_tryLaunchLocalAgent() { return launchLocal(m_core); }
QCoro::Task<bool> WorkbenchAgentService::_tryLaunchAgentFromNodeSource() { return launchFromNodeSource(m_core); }
void WorkbenchAgentService::_setAgentProcessWithLogging(QProcess *process) { m_core->attachProcess(process); }
void WorkbenchAgentService::_bindAgentChildOutput(QProcess *process) { m_core->bindOutput(process); }
QString WorkbenchAgentService::_describeLocalAgentLaunchFailure() const { return m_core->describeFailure(); }
void WorkbenchAgentService::_forceKillAgentPort() { m_core->forceKillPort(); }
QCoro::Task<bool> WorkbenchAgentService::_recoverAgentAfterAuthFailure() { return recoverAfterAuthFailure(m_core); }
void WorkbenchAgentService::_appendOutput(const QString &chunk) { m_core->appendOutput(chunk); }

QCoro::Task<QProcessEnvironment> WorkbenchAgentService::_buildAgentEnvironment()
{
    auto core = m_core;
    const auto token = co_await readToken();
    co_return core->environment(token);
}

QString WorkbenchAgentService::defaultStopReason()
{
    return QStringLiteral("用户取消");
}

std::chrono::milliseconds WorkbenchAgentService::defaultReconnectDelay(int attempt)
{
    return std::chrono::milliseconds(1000LL << std::clamp(attempt, 0, 20));
}

// --- session calls ---

QCoro::Task<std::optional<WorkbenchSessionModel>> WorkbenchAgentService::getCurrentSession()
{
    auto core = m_core;
    const Json data = co_await call(core, makeRequest("GET", QStringLiteral("/api/session/current")),
                                    QStringLiteral("查询会话失败"));
    std::optional<WorkbenchSessionModel> session;
    if (json_read::member(data, "sessionId"))
        session = WorkbenchSessionModel::fromJson(data);
    co_return session;
}

QCoro::Task<WorkbenchSessionModel> WorkbenchAgentService::startSession(Json options, QString platform)
{
    Json body = {{"platform", platform.toStdString()}, {"materialId", nullptr}, {"operatorId", nullptr},
                 {"options", std::move(options)}};
    return sessionFrom(callRecovering(m_core, makeRequest("POST", QStringLiteral("/api/session/start"), std::move(body)),
                                      QStringLiteral("启动会话失败")));
}

QCoro::Task<WorkbenchSessionModel> WorkbenchAgentService::resumeSession(QString sessionId, std::optional<Json> options)
{
    return sessionFrom(callRecovering(m_core,
                                      makeRequest("POST", QStringLiteral("/api/session/resume"), sessionBody(sessionId, options)),
                                      QStringLiteral("继续会话失败")));
}

QCoro::Task<WorkbenchSessionModel> WorkbenchAgentService::retrySession(QString sessionId, std::optional<Json> options)
{
    return sessionFrom(callRecovering(m_core,
                                      makeRequest("POST", QStringLiteral("/api/session/retry"), sessionBody(sessionId, options)),
                                      QStringLiteral("重试当前步骤失败")));
}

QCoro::Task<void> WorkbenchAgentService::stopSession(QString sessionId, QString reason)
{
    auto core = m_core;
    Json body = {{"sessionId", sessionId.toStdString()}, {"reason", reason.toStdString()}};
    co_await call(core, makeRequest("POST", QStringLiteral("/api/session/stop"), std::move(body)),
                  QStringLiteral("停止会话失败"));
}

QCoro::Task<QList<WorkbenchLogItemModel>> WorkbenchAgentService::fetchLogs(QString sessionId)
{
    auto core = m_core;
    HttpRequest request = makeRequest("GET", QStringLiteral("/api/session/logs"));
    request.query = {{QStringLiteral("sessionId"), sessionId}, {QStringLiteral("limit"), QStringLiteral("100")}};
    const Json data = co_await call(core, request, QStringLiteral("查询日志失败"));
    QList<WorkbenchLogItemModel> items;
    for (const Json &item : json_read::listOrEmpty(data, "items")) {
        if (!item.is_object())
            throw WorkbenchAgentServiceException(QStringLiteral("查询日志失败"));
        items << WorkbenchLogItemModel::fromJson(item);
    }
    co_return items;
}

QCoro::Task<WorkbenchPrimaryWorkArea> WorkbenchAgentService::fetchPrimaryWorkArea()
{
    auto core = m_core;
    const Json data = co_await call(core, makeRequest("GET", QStringLiteral("/api/display/primary-work-area")),
                                    QStringLiteral("读取主显示器工作区失败"));
    auto coordinate = [&data](std::string_view key) {
        const Json *value = json_read::member(data, key);
        if (!value || !value->is_number())
            throw AppException(QStringLiteral("FormatException"),
                               QStringLiteral("work area without a numeric %1").arg(QString::fromUtf8(key.data(), key.size())));
        return static_cast<int>(std::lround(value->get<double>()));
    };
    WorkbenchPrimaryWorkArea area;
    area.x = coordinate("x");
    area.y = coordinate("y");
    area.width = coordinate("width");
    area.height = coordinate("height");
    co_return area;
}

QCoro::Task<void> WorkbenchAgentService::layoutBrowserWindow(QString sessionId, int x, int y, int width, int height)
{
    auto core = m_core;
    Json body = {{"sessionId", sessionId.toStdString()}, {"x", x}, {"y", y}, {"width", width}, {"height", height}};
    co_await call(core, makeRequest("POST", QStringLiteral("/api/window/layout"), std::move(body)),
                  QStringLiteral("设置浏览器窗口布局失败"));
}

// --- event socket ---

std::optional<WorkbenchSessionStatus> WorkbenchAgentService::_statusFromEvent(const QString &event)
{
    if (event == u"session.started" || event == u"session.resumed" || event == u"session.retrying")
        return WorkbenchSessionStatus::running;
    if (event == u"session.waiting_user")
        return WorkbenchSessionStatus::waitingUser;
    if (event == u"session.completed")
        return WorkbenchSessionStatus::success;
    if (event == u"session.failed")
        return WorkbenchSessionStatus::failed;
    if (event == u"session.stopped")
        return WorkbenchSessionStatus::stopped;
    return std::nullopt;
}

bool WorkbenchAgentService::isEventSocketOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void WorkbenchAgentService::connectWebSocket(const QString &sessionId)
{
    disconnectWebSocket();
    m_socketSession = sessionId;
    m_reconnectAttempts = 0;
    startDetached(_doConnect(sessionId));
}

QCoro::Task<void> WorkbenchAgentService::_doConnect(QString sessionId)
{
    QPointer<WorkbenchAgentService> self(this);
    if (!m_disposed && m_socketSession == sessionId) {
        const std::optional<QString> token = co_await readToken();
        bool ours = false;
        if (self && !self->m_disposed && self->m_socketSession == sessionId) {
            auto look = listenerIsOurs(self->m_core);
            ours = co_await std::move(look);
        }
        if (self && !self->m_disposed && self->m_socketSession == sessionId) {
            if (ours)
                self->_openSocket(sessionId, token);
            else
                self->_scheduleReconnect(sessionId);
        }
    }
}

void WorkbenchAgentService::_openSocket(const QString &sessionId, const std::optional<QString> &token)
{
    if (m_pendingSocket) {
        m_pendingSocket->disconnect(this);
        m_pendingSocket->abort();
        m_pendingSocket->deleteLater();
    }
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_pendingSocket = socket;
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(m_core->options.host);
    url.setPort(m_core->options.port);
    url.setPath(QStringLiteral("/ws/session/") + sessionId);
    QNetworkRequest request(url);
    if (token)
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());

    connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (m_pendingSocket != socket)
            return;
        m_pendingSocket.clear();
        m_socket = socket;
        m_reconnectAttempts = 0;
        emit eventSocketOpened();
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) { _onMessage(text); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { _socketEnded(socket); });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket] {
        m_core->distrustListener();
        _socketEnded(socket);
    });
    socket->open(request);
}

void WorkbenchAgentService::_socketEnded(QWebSocket *socket)
{
    // An error and the end both arrive for one failure; act once.
    socket->disconnect(this);
    socket->deleteLater();
    if (socket == m_socket) {
        _onWsDone();
    } else if (socket == m_pendingSocket) {
        m_pendingSocket.clear();
        if (m_socketSession)
            _scheduleReconnect(*m_socketSession);
    }
}

void WorkbenchAgentService::_onWsDone()
{
    m_socket.clear();
    if (!m_disposed && m_socketSession)
        _scheduleReconnect(*m_socketSession);
}

void WorkbenchAgentService::_scheduleReconnect(const QString &sessionId)
{
    if (m_disposed || m_reconnectAttempts >= 3)
        return;
    ++m_reconnectAttempts;
    m_reconnectTimer.stop();
    const auto delay = m_core->options.reconnectDelay
                           ? m_core->options.reconnectDelay(m_reconnectAttempts)
                           : defaultReconnectDelay(m_reconnectAttempts);
    m_reconnectTarget = sessionId;
    m_reconnectTimer.start(delay);
}

void WorkbenchAgentService::disconnectWebSocket()
{
    m_socketSession.reset();
    m_reconnectTimer.stop();
    for (QWebSocket *socket : {m_socket.data(), m_pendingSocket.data()}) {
        if (!socket)
            continue;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    m_socket.clear();
    m_pendingSocket.clear();
}

void WorkbenchAgentService::_onMessage(const QString &text)
{
    if (m_disposed || m_streamsClosed)
        return;
    const auto parsed = json_read::parse(text.toUtf8());
    if (!parsed || !parsed->is_object())
        return;
    const Json &json = *parsed;
    auto textOf = [&json](std::string_view key) -> std::optional<QString> {
        const Json *value = json_read::member(json, key);
        return value ? json_read::textOf(*value) : std::nullopt;
    };
    WorkbenchLogItemModel item;
    item.event = textOf("event").value_or(QString());
    item.timestamp = textOf("timestamp").value_or(QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    item.level = workbenchLogLevelFromString(textOf("level"));
    item.message = textOf("message").value_or(item.event);
    if (const Json *payload = json_read::member(json, "payload"); payload && payload->is_object())
        item.payload = *payload;
    QPointer<WorkbenchAgentService> self(this);
    emit eventReceived(item);
    if (self && !m_streamsClosed && item.event.startsWith(u"session.")) {
        if (const auto status = _statusFromEvent(item.event))
            emit statusChanged(*status);
    }
}

void WorkbenchAgentService::dispose()
{
    m_disposed = true;
    const std::optional<QString> session = m_socketSession;
    m_socketSession.reset();
    m_reconnectTimer.stop();
    if (session)
        startDetached(stopIgnoringFailure(m_core, *session));
    disconnectWebSocket();
    m_streamsClosed = true;
}
