#include "providers/app_config_provider.h"

#include "services/preferences_store.h"
#include "utils/error_hooks.h"

#include <QPointer>

AppConfigProvider::AppConfigProvider(PreferencesStore &store, QObject *parent) : QObject(parent), m_store(store)
{
    startDetached(load());
}

QCoro::Task<void> AppConfigProvider::loaded()
{
    if (!m_loaded)
        co_await qCoro(this, &AppConfigProvider::loadFinished);
}

QCoro::Task<void> AppConfigProvider::load()
{
    QPointer<AppConfigProvider> self(this);
    std::optional<Json> stored;
    try {
        stored = co_await m_store.get(QStringLiteral("app_name"));
    } catch (...) {
        // Keep the default.
    }
    if (!self)
        co_return;
    if (stored && stored->is_string())
        m_appName = QString::fromStdString(stored->get<std::string>());
    m_loaded = true;
    emit changed();
    emit loadFinished();
}
