#pragma once

#include "l10n/app_localizations.h"

class AppLocalizationsZh : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("zh"); }
    QString language() const override { return QStringLiteral("语言"); }
    QString darkMode() const override { return QStringLiteral("暗黑模式"); }
    QString lightMode() const override { return QStringLiteral("浅色模式"); }
    QString systemDefault() const override { return QStringLiteral("系统默认"); }
    QString next() const override { return QStringLiteral("下一步"); }
};
