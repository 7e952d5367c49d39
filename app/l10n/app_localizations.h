#pragma once

#include <QString>

class QWidget;

// The five catalogue texts. Every other bilingual text is a Chinese/English pair in the screen
// code, chosen by `isChinese()`.
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;
    virtual QString localeName() const = 0;
    virtual QString language() const = 0;
    virtual QString darkMode() const = 0;
    virtual QString lightMode() const = 0;
    virtual QString systemDefault() const = 0;
    virtual QString next() const = 0;

    bool isChinese() const { return localeName() == QStringLiteral("zh"); }

    // The catalogue for a language code; anything but "en" and "zh" gets the first supported, Chinese.
    static const AppLocalizations &forLanguage(const QString &languageCode);
    // The active catalogue for a screen; nullptr when none is installed.
    static const AppLocalizations *of(const QWidget *screen);
    // Installed by the root when the locale changes.
    static void setActive(const AppLocalizations *catalogue);
};
