#pragma once

#include <QCoro/QCoroTask>

#include <functional>

// Start-up work that runs beside other start-up work instead of after it. Nothing here changes
// what the steps do or the order in which they are logged; only when the work happens.
namespace overlapped_start {

// The cipher library's one-time set-up, on a pool thread, while the window steps run.
void startCipherWarmUp();

// The system's font list, read once per process and shared by all threads, on a pool thread
// while the window steps wait for their log entries.
void startFontDatabaseWarmUp();

// Runs `work` on a pool thread and `meanwhile` on this one, then waits for `work`. An error
// from `work` reaches the caller; `meanwhile` must not throw.
QCoro::Task<void> runBeside(std::function<QCoro::Task<void>()> work, std::function<void()> meanwhile);

// Loads the faces and shaping data of the sign-in screen's fonts on the calling thread (the
// toolkit keeps them per thread), so building and drawing that screen finds them ready.
void warmSignInFonts();

} // namespace overlapped_start
