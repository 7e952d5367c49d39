#pragma once

// Console output for a GUI program. Plain C++ and Win32 only, so it compiles without Qt.

namespace win_console {

// Started from a console: attaches to it and points standard output and standard error there,
// unless the parent already redirected them to a file or pipe. Without a parent console, a new one
// is made only when a debugger is attached. Call before anything is printed (Qt decides at its
// first message whether a console is there). False when no console is attached.
bool attachParentConsole();

} // namespace win_console
