#include "providers/app_config_provider.h"

AppConfigProvider::AppConfigProvider(PreferencesStore &store, QObject *parent)
    : PreferenceProvider(store, QStringLiteral("app_name"), parent)
{
    startLoading();
}

void AppConfigProvider::applyStored(const Json &value)
{
    if (value.is_string())
        m_appName = QString::fromStdString(value.get<std::string>());
}
