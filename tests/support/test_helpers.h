#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QCoro/QCoroTask>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace test_detail {
template<typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, QEventLoop &loop, bool &done, std::optional<T> &result,
                        std::exception_ptr &error)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
struct Unit {};
inline QCoro::Task<Unit> asUnit(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return Unit{};
}
} // namespace test_detail

// Runs a task to completion on a local event loop; its exception reaches the caller.
// (QCoro::waitFor never returns when the task throws.)
template<typename T>
T runTask(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    std::optional<T> result;
    std::exception_ptr error;
    test_detail::drive(std::move(task), loop, done, result, error);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}
inline void runTask(QCoro::Task<void> task) { runTask(test_detail::asUnit(std::move(task))); }

QByteArray readAll(const QString &path);
// Runs the event loop until `condition` holds; false when `timeoutMs` passed first.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000);
// One request to a test peer (e.g. the stand-in's control routes); the answer's body.
QByteArray sendRequest(const QUrl &base, const QByteArray &verb, const QString &path, const QByteArray &body = {});
// Where the startup log goes during tests; restore it after overriding the targets.
QString scratchStartupLog();
void setScratchStartupLog(const QString &path);
void writeFile(const QString &path, const QByteArray &content);
// A folder made inside `root`, nested deeper than the agent lookup walks up (12 levels), so a
// lookup from below it never reaches folders outside `root` (under wine the temporary folder lies
// inside the checkout, whose agent/ would be found).
QString beyondAgentWalk(const QString &root);

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value);
    // Unsets the variable.
    explicit ScopedEnv(const char *name);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    QByteArray m_name;
    QByteArray m_old;
    bool m_wasSet;
};

// Changes the working folder for the life of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const QString &path);
    ~ScopedCwd();

private:
    QString m_old;
};
