#pragma once

#include <QWidget>

class AppConfigProvider;
class LocaleProvider;
class QLabel;
class ThemeProvider;

// Stands in for the root screen until the sign-in screen exists. It already owns the settings
// holders, so stored preferences are read at start.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderPage(QWidget *parent = nullptr);

private:
    void refresh();

    LocaleProvider *m_locale;
    ThemeProvider *m_theme;
    AppConfigProvider *m_appConfig;
    QLabel *m_title;
    QLabel *m_backend;
};
