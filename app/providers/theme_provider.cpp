#include "providers/theme_provider.h"

#include "services/preferences_store.h"
#include "utils/error_hooks.h"

#include <QPointer>

ThemeProvider::ThemeProvider(PreferencesStore &store, QObject *parent) : QObject(parent), m_store(store)
{
    startDetached(load());
}

QCoro::Task<void> ThemeProvider::loaded()
{
    if (!m_loaded)
        co_await qCoro(this, &ThemeProvider::loadFinished);
}

QCoro::Task<void> ThemeProvider::load()
{
    QPointer<ThemeProvider> self(this);
    std::optional<Json> stored;
    try {
        stored = co_await m_store.get(QStringLiteral("theme_mode"));
    } catch (...) {
        // Keep the default.
    }
    if (!self)
        co_return;
    // A choice made while loading wins over the stored one.
    if (!m_setByUser && stored && stored->is_number_integer()) {
        const auto index = stored->get<long long>();
        if (index >= 0 && index <= 2)
            m_themeMode = ThemeModeType(index);
    }
    m_loaded = true;
    emit changed();
    emit loadFinished();
}

QCoro::Task<void> ThemeProvider::setThemeMode(ThemeModeType mode)
{
    QPointer<ThemeProvider> self(this);
    m_themeMode = mode;
    m_setByUser = true;
    co_await m_store.set(QStringLiteral("theme_mode"), Json(int(mode)));
    if (self)
        emit changed();
}
