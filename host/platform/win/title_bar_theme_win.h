#pragma once

// Light or dark title bar after the user's Windows app mode. Plain C++ and Win32 only, so it
// compiles without Qt.
#include "title_bar_theme.h"

#include <cstdint>
#include <optional>

namespace win_title_bar {

// The per-user "AppsUseLightTheme" value; none when it is missing or not a DWORD.
std::optional<std::uint32_t> readAppsUseLightTheme();
// Reads the setting and asks the window manager for the matching title bar of the top-level
// window `hwnd`; changes nothing when the setting cannot be read.
title_bar_theme::Choice update(void *hwnd);
// Whether `message` (an MSG) tells that the colourisation colour changed, after which the app
// mode may have changed too.
bool isColorizationChange(const void *message);

} // namespace win_title_bar
