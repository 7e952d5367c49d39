#pragma once

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Runs a blocking call (a system query, a kill, a command) on the thread pool so the UI thread
// never waits on it. None when it does not finish within `limit` or throws; a call that overruns
// is left to end on its own and its result is dropped.
template<typename T>
QCoro::Task<std::optional<T>> offThread(std::function<T()> work, std::chrono::milliseconds limit)
{
    struct Shared {
        std::mutex mutex;
        std::optional<T> result;
        std::atomic<bool> done{false};
    };
    auto shared = std::make_shared<Shared>();
    QThreadPool::globalInstance()->start([shared, work = std::move(work)] {
        try {
            T value = work();
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(value);
        } catch (...) {
            // Reported as no result.
        }
        shared->done = true;
    });
    QElapsedTimer clock;
    clock.start();
    // Short polls: a query usually ends within one, and nothing here holds a thread.
    while (!shared->done && clock.elapsed() < limit.count())
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (!shared->done)
        co_return std::nullopt;
    std::lock_guard lock(shared->mutex);
    co_return std::move(shared->result);
}
