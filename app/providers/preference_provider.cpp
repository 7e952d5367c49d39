#include "providers/preference_provider.h"

#include "services/preferences_store.h"
#include "utils/error_hooks.h"

#include <QPointer>

PreferenceProvider::PreferenceProvider(PreferencesStore &store, QString key, QObject *parent)
    : QObject(parent), m_store(store), m_key(std::move(key))
{
}

void PreferenceProvider::startLoading() { startDetached(load()); }

QCoro::Task<void> PreferenceProvider::loaded()
{
    if (!m_loaded)
        co_await qCoro(this, &PreferenceProvider::loadFinished);
}

QCoro::Task<void> PreferenceProvider::load()
{
    QPointer<PreferenceProvider> self(this);
    std::optional<Json> stored;
    try {
        stored = co_await m_store.get(m_key);
    } catch (...) {
        // Keep the default.
    }
    if (!self)
        co_return;
    // A choice made while loading wins over the stored one.
    if (!m_setByUser && stored)
        applyStored(*stored);
    m_loaded = true;
    emit changed();
    emit loadFinished();
}

QCoro::Task<void> PreferenceProvider::storeChoice(Json value)
{
    QPointer<PreferenceProvider> self(this);
    m_setByUser = true;
    co_await m_store.set(m_key, std::move(value));
    if (self)
        emit changed();
}
