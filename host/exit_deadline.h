#pragma once

#include <chrono>

// The end of the process once its window is gone. The teardown after the message loop waits for
// what is still running (threads of the pool, libraries' own clean-up); a thread stuck on a child
// that never returns would keep an invisible process alive. From `arm` on, it ends within `limit`
// whatever it waits for.
namespace exit_deadline {

// Starts the clock: when `limit` passes before the process has ended, a native log line says so
// and the process ends with `code`.
void arm(std::chrono::milliseconds limit, int code);

// Waits at most `limit` for the application's thread pool; false when threads were still running
// then (they are then logged, and left to the end of the process).
bool waitForPool(std::chrono::milliseconds limit);

// Ends the process at once with `code`: no further destructors, no waiting for threads.
[[noreturn]] void endNow(int code);

} // namespace exit_deadline
