#include "providers/locale_provider.h"

LocaleProvider::LocaleProvider(PreferencesStore &store, QObject *parent)
    : PreferenceProvider(store, QStringLiteral("app_locale"), parent)
{
    startLoading();
}

void LocaleProvider::applyStored(const Json &value)
{
    if (value.is_string())
        m_languageCode = QString::fromStdString(value.get<std::string>());
}

QCoro::Task<void> LocaleProvider::setLocale(QString languageCode)
{
    m_languageCode = languageCode;
    return storeChoice(Json(languageCode.toStdString()));
}
