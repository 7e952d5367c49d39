#pragma once

// Which title bar the window gets from the user's "apps use light theme" setting. Plain C++ so the
// Windows side and the tests share it.
#include <cstdint>
#include <optional>

namespace title_bar_theme {

enum class Choice { Unchanged, Light, Dark };

// No value (the setting could not be read) leaves the title bar as the system draws it;
// 0 means the user chose dark apps, anything else light.
Choice fromAppsUseLightTheme(std::optional<std::uint32_t> value);

} // namespace title_bar_theme
