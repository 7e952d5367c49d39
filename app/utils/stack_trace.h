#pragma once

#include <QString>

// A best-effort text of the current call stack, for the startup log.
QString captureStackTrace(int skipFrames = 1);
