#include "providers/theme_provider.h"

ThemeProvider::ThemeProvider(PreferencesStore &store, QObject *parent)
    : PreferenceProvider(store, QStringLiteral("theme_mode"), parent)
{
    startLoading();
}

void ThemeProvider::applyStored(const Json &value)
{
    if (!value.is_number_integer())
        return;
    const auto index = value.get<long long>();
    if (index >= 0 && index <= 2)
        m_themeMode = ThemeModeType(index);
}

QCoro::Task<void> ThemeProvider::setThemeMode(ThemeModeType mode)
{
    m_themeMode = mode;
    return storeChoice(Json(int(mode)));
}
