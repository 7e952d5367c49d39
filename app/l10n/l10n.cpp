#include "l10n/l10n.h"

#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_zh.h"

#include <stdexcept>

namespace {

const AppLocalizations *&active()
{
    static const AppLocalizations *catalogue = nullptr;
    return catalogue;
}

} // namespace

const AppLocalizations &AppLocalizations::forLanguage(const QString &languageCode)
{
    static const AppLocalizationsZh zh;
    static const AppLocalizationsEn en;
    if (languageCode == QStringLiteral("en"))
        return en;
    return zh;
}

const AppLocalizations *AppLocalizations::of(const QWidget *) { return active(); }

void AppLocalizations::setActive(const AppLocalizations *catalogue) { active() = catalogue; }

namespace L10n {

const QStringList &all()
{
    static const QStringList codes{QStringLiteral("zh"), QStringLiteral("en")};
    return codes;
}

const AppLocalizations &of(const QWidget *screen)
{
    const AppLocalizations *catalogue = AppLocalizations::of(screen);
    if (!catalogue)
        throw std::logic_error("No AppLocalizations installed for this screen");
    return *catalogue;
}

} // namespace L10n
