#pragma once

// What the benches share: running the event loop until a condition holds, driving a task on it,
// and the median of a series.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>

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

} // namespace bench
