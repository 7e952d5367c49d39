#pragma once

#include "providers/theme_provider.h"
#include "services/workbench_agent_service.h"
#include "startup/update_flow.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QTranslator>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

namespace engine {
class EngineHost;
}

class AppConfigProvider;
class AppExitAgentCoordinator;
class LocaleProvider;
class Navigator;
class PreferencesStore;

struct MyAppOptions {
    // Where the exit sequence reaches the agent.
    WorkbenchAgentOptions agent;
    std::chrono::milliseconds exitStepTimeLimit{3000};
    // Null: the process-wide store.
    PreferencesStore *preferences = nullptr;
    // When set, the root looks for new releases after its first frame and then on a timer.
    std::optional<UpdateFlowOptions> updateFlow;
};

// The root of the UI: the settings holders, theme and language, the screen stack with the sign-in
// screen at its base, and the answer to the host's exit request.
class MyApp : public QWidget {
public:
    // `host` may be null (tests); then nothing is registered with a host.
    explicit MyApp(engine::EngineHost *host = nullptr, MyAppOptions options = {}, QWidget *parent = nullptr);
    ~MyApp() override;

    // The product version of the host program; the build's version when no root has a host.
    static QString productVersion();

    // The root a widget lives under; nullptr when none.
    static MyApp *of(const QWidget *widget);
    Navigator *navigator() const { return m_navigator; }
    LocaleProvider *localeProvider() const { return m_locale; }
    ThemeProvider *themeProvider() const { return m_theme; }
    AppConfigProvider *appConfigProvider() const { return m_appConfig; }
    WorkbenchAgentService *agentService() const { return m_agent; }
    // Null unless the options asked for update checks.
    UpdateFlow *updateFlow() const { return m_updateFlow; }
    // Created on first use.
    AppExitAgentCoordinator *exitCoordinator();

    // What the host's exit request is answered with: true once the agent has been stopped.
    QCoro::Task<bool> onExitRequested();

    // The theme mode applied last, and whether that application was animated.
    ThemeModeType appliedThemeMode() const { return m_appliedMode; }
    bool lastThemeChangeAnimated() const { return m_lastThemeAnimated; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();
    void applyLocale();
    void applyTitle();

    engine::EngineHost *m_host;
    MyAppOptions m_options;
    LocaleProvider *m_locale;
    ThemeProvider *m_theme;
    AppConfigProvider *m_appConfig;
    WorkbenchAgentService *m_agent;
    Navigator *m_navigator;
    QPointer<AppExitAgentCoordinator> m_exitCoordinator;
    UpdateFlow *m_updateFlow = nullptr;
    std::unique_ptr<QTranslator> m_qtTranslator;
    ThemeModeType m_appliedMode = ThemeModeType::system;
    bool m_themeApplied = false;
    bool m_lastThemeAnimated = false;
};
