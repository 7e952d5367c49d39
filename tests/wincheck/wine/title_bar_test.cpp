// The title bar follows the per-user "AppsUseLightTheme" value as the registry really holds it.
#include "harness.h"

#include "platform/win/title_bar_theme_win.h"

using namespace wincheck;
using title_bar_theme::Choice;

namespace {

const char *name(Choice choice)
{
    switch (choice) {
    case Choice::Unchanged: return "unchanged";
    case Choice::Light: return "light";
    case Choice::Dark: return "dark";
    }
    return "?";
}

} // namespace

WINCHECK_CASE("title_bar: the registry value decides, and an unreadable one changes nothing")
{
    const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    ScopedRegistryValue value(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
    // A real top-level window: the attribute is set on it where the window manager supports it.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VeltaroWincheckTitleBar";
    RegisterClassExW(&wc);
    const HWND window = CreateWindowExW(0, wc.lpszClassName, L"Veltaro", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                        nullptr, wc.hInstance, nullptr);
    REQUIRE(window != nullptr);

    struct Case {
        const char *setting;
        bool (*apply)(ScopedRegistryValue &);
        std::optional<std::uint32_t> read;
        Choice choice;
    };
    const Case cases[] = {
        {"dark apps (0)", [](ScopedRegistryValue &v) { return v.setDword(0); }, 0u, Choice::Dark},
        {"light apps (1)", [](ScopedRegistryValue &v) { return v.setDword(1); }, 1u, Choice::Light},
        {"any other number", [](ScopedRegistryValue &v) { return v.setDword(2); }, 2u, Choice::Light},
        {"no value", [](ScopedRegistryValue &v) { return v.remove(); }, std::nullopt, Choice::Unchanged},
        {"a text \"0\" instead of a number", [](ScopedRegistryValue &v) { return v.setString(L"0"); }, std::nullopt,
         Choice::Unchanged},
    };
    for (const Case &c : cases) {
        if (!c.apply(value)) {
            fail(__FILE__, __LINE__, std::string("could not set ") + c.setting);
            continue;
        }
        const auto read = win_title_bar::readAppsUseLightTheme();
        const Choice choice = win_title_bar::update(window);
        if (read != c.read || choice != c.choice)
            fail(__FILE__, __LINE__, std::string(c.setting) + ": read " + show(read) + ", title bar " + name(choice));
    }
    DestroyWindow(window);
}
