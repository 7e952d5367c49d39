#include "providers/locale_provider.h"

#include "services/preferences_store.h"
#include "utils/error_hooks.h"

#include <QPointer>

LocaleProvider::LocaleProvider(PreferencesStore &store, QObject *parent) : QObject(parent), m_store(store)
{
    startDetached(load());
}

QCoro::Task<void> LocaleProvider::loaded()
{
    if (!m_loaded)
        co_await qCoro(this, &LocaleProvider::loadFinished);
}

QCoro::Task<void> LocaleProvider::load()
{
    QPointer<LocaleProvider> self(this);
    std::optional<Json> stored;
    try {
        stored = co_await m_store.get(QStringLiteral("app_locale"));
    } catch (...) {
        // Keep the default.
    }
    if (!self)
        co_return;
    if (!m_setByUser && stored && stored->is_string())
        m_languageCode = QString::fromStdString(stored->get<std::string>());
    m_loaded = true;
    emit changed();
    emit loadFinished();
}

QCoro::Task<void> LocaleProvider::setLocale(QString languageCode)
{
    QPointer<LocaleProvider> self(this);
    m_languageCode = languageCode;
    m_setByUser = true;
    co_await m_store.set(QStringLiteral("app_locale"), Json(languageCode.toStdString()));
    if (self)
        emit changed();
}
