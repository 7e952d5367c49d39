#include "pages/placeholder_page.h"

#include "config/app_config.h"
#include "l10n/app_localizations.h"
#include "providers/app_config_provider.h"
#include "providers/locale_provider.h"
#include "providers/theme_provider.h"
#include "services/preferences_store.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(QWidget *parent)
    : QWidget(parent), m_locale(new LocaleProvider(PreferencesStore::instance(), this)),
      m_theme(new ThemeProvider(PreferencesStore::instance(), this)),
      m_appConfig(new AppConfigProvider(PreferencesStore::instance(), this)), m_title(new QLabel(this)),
      m_backend(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);
    QFont font = m_title->font();
    font.setPointSize(font.pointSize() * 2);
    font.setBold(true);
    m_title->setFont(font);
    m_title->setAlignment(Qt::AlignCenter);
    m_backend->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(m_title);
    layout->addWidget(m_backend);
    layout->addStretch();

    connect(m_locale, &LocaleProvider::changed, this, &PlaceholderPage::refresh);
    connect(m_appConfig, &AppConfigProvider::changed, this, &PlaceholderPage::refresh);
    refresh();
}

void PlaceholderPage::refresh()
{
    const AppLocalizations &texts = AppLocalizations::forLanguage(m_locale->currentLanguageCode());
    AppLocalizations::setActive(&texts);
    m_title->setText(m_appConfig->appName());
    m_title->setAccessibleName(m_title->text());
    m_backend->setText((texts.isChinese() ? QStringLiteral("商户后台：") : QStringLiteral("Merchant backend: "))
                       + AppConfig::zemblyBaseUrl());
    m_backend->setAccessibleName(m_backend->text());
}
