#pragma once

#include <QIcon>

// The program icon for the window frame, the task bar and dialogs. On Windows the executable also
// carries it as icon resource 101 for Explorer and the window class.
QIcon productIcon();
