#pragma once

// What the benches share: running the event loop until a condition holds, driving a task on it,
// the median of a series, and the UI thread's stalls while work is fed to it.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace bench {

inline void spinUntil(const std::function<bool()> &done, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

template<typename T>
T runOnLoop(QCoro::Task<T> task)
{
    std::optional<T> result;
    bool done = false;
    auto drive = [](QCoro::Task<T> t, std::optional<T> &out, bool &flag) -> QCoro::Task<void> {
        out.emplace(co_await std::move(t));
        flag = true;
    };
    auto running = drive(std::move(task), result, done);
    spinUntil([&] { return done; });
    return std::move(*result);
}

inline void runOnLoop(QCoro::Task<void> task)
{
    bool done = false;
    auto drive = [](QCoro::Task<void> t, bool &flag) -> QCoro::Task<void> {
        co_await std::move(t);
        flag = true;
    };
    auto running = drive(std::move(task), done);
    spinUntil([&] { return done; });
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The gaps between the ticks of a 1 ms precise timer on the UI thread while `produce` runs every
// `intervalMs` for `runMs`: a gap longer than a frame is a stall the user sees.
struct StallRun {
    std::vector<qint64> gapsNs; // sorted
    qint64 produceNs = 0;       // spent inside produce
    qint64 elapsedMs = 0;

    double gapMs(double fraction) const
    {
        return gapsNs.empty() ? 0 : gapsNs[std::min(gapsNs.size() - 1, size_t(double(gapsNs.size()) * fraction))] / 1e6;
    }
    double longestMs() const { return gapsNs.empty() ? 0 : gapsNs.back() / 1e6; }
    long over(qint64 ns) const { return long(gapsNs.end() - std::upper_bound(gapsNs.begin(), gapsNs.end(), ns)); }
};

inline StallRun measureStalls(int runMs, int intervalMs, const std::function<void()> &produce)
{
    StallRun run;
    run.gapsNs.reserve(size_t(runMs) * 2);
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        run.gapsNs.push_back(now - last);
        last = now;
    });
    QTimer producer;
    producer.setTimerType(Qt::PreciseTimer);
    producer.setInterval(intervalMs);
    QObject::connect(&producer, &QTimer::timeout, [&] {
        QElapsedTimer t;
        t.start();
        produce();
        run.produceNs += t.nsecsElapsed();
    });
    QEventLoop loop;
    QTimer::singleShot(runMs, &loop, &QEventLoop::quit);
    ticker.start();
    producer.start();
    last = clock.nsecsElapsed();
    loop.exec();
    producer.stop();
    ticker.stop();
    run.elapsedMs = clock.elapsed();
    std::sort(run.gapsNs.begin(), run.gapsNs.end());
    return run;
}

} // namespace bench
