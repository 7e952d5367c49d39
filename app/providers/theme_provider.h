#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>

class PreferencesStore;

// Stored as its position: 0 light, 1 dark, 2 system.
enum class ThemeModeType { light, dark, system };

class ThemeProvider : public QObject {
    Q_OBJECT
public:
    explicit ThemeProvider(PreferencesStore &store, QObject *parent = nullptr);
    ThemeModeType themeMode() const { return m_themeMode; }
    // Sets the mode, stores it, then tells listeners.
    QCoro::Task<void> setThemeMode(ThemeModeType mode);
    QCoro::Task<void> loaded();

signals:
    void changed();
    void loadFinished();

private:
    QCoro::Task<void> load();

    PreferencesStore &m_store;
    ThemeModeType m_themeMode = ThemeModeType::system;
    bool m_loaded = false;
    bool m_setByUser = false;
};
