#include "title_bar_theme_win.h"

#include <windows.h>
#include <dwmapi.h>

namespace win_title_bar {

namespace {

// Older SDK headers lack the name; the value is what current Windows 10 and 11 understand.
constexpr DWORD kUseImmersiveDarkMode = 20;
constexpr UINT kColorizationColorChanged = 0x0320; // WM_DWMCOLORIZATIONCOLORCHANGED

} // namespace

std::optional<std::uint32_t> readAppsUseLightTheme()
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER,
                                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

title_bar_theme::Choice update(void *hwnd)
{
    const auto choice = title_bar_theme::fromAppsUseLightTheme(readAppsUseLightTheme());
    if (hwnd && choice != title_bar_theme::Choice::Unchanged) {
        const BOOL dark = choice == title_bar_theme::Choice::Dark ? TRUE : FALSE;
        DwmSetWindowAttribute(static_cast<HWND>(hwnd), kUseImmersiveDarkMode, &dark, sizeof(dark));
    }
    return choice;
}

bool isColorizationChange(const void *message)
{
    return message && static_cast<const MSG *>(message)->message == kColorizationColorChanged;
}

} // namespace win_title_bar
