#pragma once

#include "providers/preference_provider.h"

// Stored as its position: 0 light, 1 dark, 2 system.
enum class ThemeModeType { light, dark, system };

class ThemeProvider : public PreferenceProvider {
    Q_OBJECT
public:
    explicit ThemeProvider(PreferencesStore &store, QObject *parent = nullptr);
    ThemeModeType themeMode() const { return m_themeMode; }
    // Sets the mode, stores it, then tells listeners.
    QCoro::Task<void> setThemeMode(ThemeModeType mode);

protected:
    void applyStored(const Json &value) override;

private:
    ThemeModeType m_themeMode = ThemeModeType::system;
};
