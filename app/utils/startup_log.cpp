#include "utils/startup_log.h"

#include "platform/file_sync.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureInterface>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace startup_log {
namespace {

bool appendTo(const QString &path, const QByteArray &entry)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    if (file.write(entry) != entry.size())
        return false;
    if (!file.flush())
        return false;
    return platform::syncToDisk(file);
}

QStringList &targetsOverride()
{
    static QStringList list;
    return list;
}

std::function<QString()> &executableDirectoryProvider()
{
    static std::function<QString()> provider;
    return provider;
}

// One writer at a time, on a pool thread, taking the entries in the order they were made: the UI
// thread never waits on the disk, and the entries keep their order. The pool is the application's,
// so the host's wait for it at exit finishes what is queued.
class Queue {
public:
    static Queue &instance()
    {
        static Queue *queue = new Queue; // never destroyed: a pool thread may still use it at exit
        return *queue;
    }

    void push(QStringList targets, QByteArray entry, std::function<void()> done)
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back({std::move(targets), std::move(entry), std::move(done)});
        if (m_draining)
            return;
        m_draining = true;
        QThreadPool::globalInstance()->start([this] { drain(); });
    }

    bool waitUntilWritten(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_idle.wait_for(lock, limit, [this] { return !m_draining; });
    }

private:
    struct Entry {
        QStringList targets;
        QByteArray text;
        std::function<void()> done;
    };

    // Entries queued meanwhile for the same targets go out in one append and one sync: a sync
    // can take milliseconds (far more under wine), and a burst must not wait for one each.
    void drain()
    {
        for (;;) {
            QStringList targets;
            QByteArray text;
            std::vector<std::function<void()>> done;
            {
                std::lock_guard lock(m_mutex);
                if (m_pending.empty()) {
                    m_draining = false;
                    m_idle.notify_all();
                    return;
                }
                targets = m_pending.front().targets;
                while (!m_pending.empty() && m_pending.front().targets == targets) {
                    text += m_pending.front().text;
                    if (m_pending.front().done)
                        done.push_back(std::move(m_pending.front().done));
                    m_pending.pop_front();
                }
            }
            try {
                appendToFirstWritable(targets, text);
            } catch (...) {
                // The log never reports its own failures.
            }
            for (const auto &notify : done)
                notify();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<Entry> m_pending;
    bool m_draining = false;
};

// The text and the targets are taken now, on the caller's thread; only the writing waits.
void enqueue(const QString &tag, const QString &message, const QString &stackTrace, std::function<void()> done)
{
    QStringList list;
    QByteArray text;
    try {
        list = targets();
        text = formatEntry(currentTimestamp(), tag, message, stackTrace);
    } catch (...) {
        // Swallowed like every other failure of the log; a waiting caller goes on.
        if (done)
            done();
        return;
    }
    Queue::instance().push(std::move(list), std::move(text), std::move(done));
}

} // namespace

QString currentTimestamp()
{
    const auto now = std::chrono::system_clock::now();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    return formatTimestamp(QDateTime::fromMSecsSinceEpoch(us / 1000, Qt::LocalTime), int(us % 1000));
}

QString formatTimestamp(const QDateTime &localTime, int microsecondsWithinMillisecond)
{
    QString text = localTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (microsecondsWithinMillisecond != 0)
        text += QStringLiteral("%1").arg(microsecondsWithinMillisecond, 3, 10, QLatin1Char('0'));
    return text;
}

QByteArray formatEntry(const QString &timestamp, const QString &tag, const QString &message,
                       const QString &stackTrace)
{
    QByteArray entry = (QLatin1Char('[') + timestamp + QStringLiteral("] [") + tag + QStringLiteral("] ") + message)
                           .toUtf8();
    entry += '\n';
    if (!stackTrace.isNull()) {
        entry += stackTrace.toUtf8();
        entry += '\n';
    }
    return entry;
}

QStringList targetsFor(const QString &executableDirectory, const QString &localAppData, const QString &tempDirectory)
{
    QStringList list;
    list << executableDirectory + QStringLiteral("/startup.log");
    if (!localAppData.trimmed().isEmpty())
        list << localAppData + QStringLiteral("/Quorvex/Installation/logs/startup.log");
    list << tempDirectory + QStringLiteral("/quorvex_startup.log");
    return list;
}

QStringList targets()
{
    if (!targetsOverride().isEmpty())
        return targetsOverride();
    const auto &provider = executableDirectoryProvider();
    const QString exeDir = provider ? provider() : QCoreApplication::applicationDirPath();
    return targetsFor(exeDir, qEnvironmentVariable("LOCALAPPDATA"), QDir::tempPath());
}

int appendToFirstWritable(const QStringList &targets, const QByteArray &entry)
{
    for (int i = 0; i < targets.size(); ++i) {
        if (appendTo(targets[i], entry))
            return i;
    }
    return -1;
}

void overrideTargetsForTests(const QStringList &targets) { targetsOverride() = targets; }

void setExecutableDirectoryProvider(std::function<QString()> provider)
{
    executableDirectoryProvider() = std::move(provider);
}

QCoro::Task<void> write(QString tag, QString message, QString stackTrace)
{
    // Resumed on this thread once the entry is on disk (or lost); the thread is free meanwhile.
    QFutureInterface<void> written;
    written.reportStarted();
    QFuture<void> future = written.future();
    enqueue(tag, message, stackTrace, [written]() mutable { written.reportFinished(); });
    co_await future;
}

void post(QString tag, QString message, QString stackTrace) { enqueue(tag, message, stackTrace, {}); }

bool flush(std::chrono::milliseconds limit) { return Queue::instance().waitUntilWritten(limit); }

} // namespace startup_log
