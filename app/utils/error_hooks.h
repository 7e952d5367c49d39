#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>

// Where exceptions go that nobody awaited. The startup sequence installs the real hooks; until
// then errors are printed to the console.
namespace error_hooks {

using Hook = std::function<void(std::exception_ptr)>;

// An exception escaping a UI event handler.
void setUiErrorHook(Hook hook);
void reportUiError(std::exception_ptr error);
// An exception escaping a detached task or callback.
void setPlatformErrorHook(Hook hook);
void reportPlatformError(std::exception_ptr error);
// Restores the console-only defaults (tests).
void resetHooks();

// While one lives (it may span suspensions of a coroutine), detached tasks started on this
// thread take `hook` along: an error escaping them later goes there instead of to the platform
// hook. Scopes nest; the innermost wins.
class GuardedScope {
public:
    explicit GuardedScope(std::shared_ptr<const Hook> hook);
    ~GuardedScope();
    GuardedScope(const GuardedScope &) = delete;
    GuardedScope &operator=(const GuardedScope &) = delete;

private:
    std::shared_ptr<const Hook> m_previous;
};

} // namespace error_hooks

// Starts a task nobody awaits. An exception escaping it reaches the platform error hook instead
// of being dropped or ending the process.
void startDetached(QCoro::Task<void> task);
