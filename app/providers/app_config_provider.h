#pragma once

#include "providers/preference_provider.h"

// The display name (window and task title). Nobody in the app writes it; an installer may.
class AppConfigProvider : public PreferenceProvider {
    Q_OBJECT
public:
    explicit AppConfigProvider(PreferencesStore &store, QObject *parent = nullptr);
    const QString &appName() const { return m_appName; }

protected:
    void applyStored(const Json &value) override;

private:
    QString m_appName = QStringLiteral("Veltaro");
};
