#include "utils/error_hooks.h"

#include "utils/app_exception.h"

#include <QDebug>

namespace error_hooks {
namespace {

void printToConsole(const char *kind, std::exception_ptr error)
{
    const ErrorReport report = describeException(error);
    qWarning().noquote() << kind << report.text << '\n' << report.stackTrace;
}

Hook &uiHook()
{
    static Hook hook;
    return hook;
}

Hook &platformHook()
{
    static Hook hook;
    return hook;
}

void callSafely(const Hook &hook, const char *kind, std::exception_ptr error)
{
    if (!hook) {
        printToConsole(kind, error);
        return;
    }
    try {
        hook(error);
    } catch (...) {
        // A failing hook must not turn one error into a crash.
        printToConsole(kind, error);
    }
}

} // namespace

void setUiErrorHook(Hook hook) { uiHook() = std::move(hook); }
void reportUiError(std::exception_ptr error) { callSafely(uiHook(), "UiError", error); }
void setPlatformErrorHook(Hook hook) { platformHook() = std::move(hook); }
void reportPlatformError(std::exception_ptr error) { callSafely(platformHook(), "PlatformError", error); }

void resetHooks()
{
    uiHook() = {};
    platformHook() = {};
}

namespace {
thread_local std::shared_ptr<const Hook> t_guard;

std::shared_ptr<const Hook> currentGuard() { return t_guard; }

void reportToGuard(const std::shared_ptr<const Hook> &guard, std::exception_ptr error)
{
    if (guard && *guard)
        callSafely(*guard, "GuardedRun", error);
    else
        reportPlatformError(error);
}
} // namespace

GuardedScope::GuardedScope(std::shared_ptr<const Hook> hook) : m_previous(std::move(t_guard))
{
    t_guard = std::move(hook);
}

GuardedScope::~GuardedScope() { t_guard = std::move(m_previous); }

} // namespace error_hooks

namespace {

QCoro::Task<void> runGuarded(QCoro::Task<void> task, std::shared_ptr<const error_hooks::Hook> guard)
{
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        error_hooks::reportToGuard(guard, failure);
}

} // namespace

void startDetached(QCoro::Task<void> task)
{
    // QCoro tasks run eagerly and free themselves when done, so dropping the wrapper is safe.
    runGuarded(std::move(task), error_hooks::currentGuard());
}
