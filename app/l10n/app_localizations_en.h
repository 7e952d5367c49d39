#pragma once

#include "l10n/app_localizations.h"

class AppLocalizationsEn : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("en"); }
    QString language() const override { return QStringLiteral("Language"); }
    QString darkMode() const override { return QStringLiteral("Dark Mode"); }
    QString lightMode() const override { return QStringLiteral("Light Mode"); }
    QString systemDefault() const override { return QStringLiteral("System Default"); }
    QString next() const override { return QStringLiteral("Next"); }
};
