#pragma once

#include "providers/preference_provider.h"

#include <QLocale>

// The UI language: "zh" or "en".
class LocaleProvider : public PreferenceProvider {
    Q_OBJECT
public:
    explicit LocaleProvider(PreferencesStore &store, QObject *parent = nullptr);
    const QString &currentLanguageCode() const { return m_languageCode; }
    QLocale locale() const { return QLocale(m_languageCode); }
    // Sets the language, stores its code, then tells listeners.
    QCoro::Task<void> setLocale(QString languageCode);

protected:
    void applyStored(const Json &value) override;

private:
    QString m_languageCode = QStringLiteral("zh");
};
