#include "my_app.h"

#include "engine/engine_host.h"
#include "l10n/app_localizations.h"
#include "pages/login_page/login_page.h"
#include "providers/app_config_provider.h"
#include "providers/locale_provider.h"
#include "services/agent_process_registry.h"
#include "services/app_exit_agent_coordinator.h"
#include "services/preferences_store.h"
#include "utils/error_hooks.h"
#include "utils/font_loader.h"
#include "utils/ant_theme.h"
#include "utils/navigator.h"
#include "utils/startup_log.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The host of the root that is alive, for screens that need the host's facts.
QPointer<MyApp> &liveRoot()
{
    static QPointer<MyApp> root;
    return root;
}
engine::EngineHost *&liveHost()
{
    static engine::EngineHost *host = nullptr;
    return host;
}

QCoro::Task<void> nothingToDo() { co_return; }

QCoro::Task<void> answerExit(QPointer<MyApp> root, std::function<void(bool)> answer)
{
    bool exit = true;
    if (root) {
        auto pending = root->onExitRequested();
        exit = co_await std::move(pending);
    }
    answer(exit);
}

// Before the process ends for an installer: the agent goes first, within the exit steps' limits.
QCoro::Task<void> stopAgentBeforeInstall(QPointer<MyApp> root)
{
    if (!root)
        co_return;
    auto stopping = root->onExitRequested();
    co_await std::move(stopping);
}

} // namespace

MyApp::MyApp(engine::EngineHost *host, MyAppOptions options, QWidget *parent)
    : QWidget(parent), m_host(host), m_options(std::move(options))
{
    PreferencesStore &store = m_options.preferences ? *m_options.preferences : PreferencesStore::instance();
    // This order: language first, then theme, then the display name.
    m_locale = new LocaleProvider(store, this);
    m_theme = new ThemeProvider(store, this);
    m_appConfig = new AppConfigProvider(store, this);
    m_agent = new WorkbenchAgentService(m_options.agent, this);

    setObjectName(QStringLiteral("myApp"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(this);
    layout->addWidget(m_navigator);

    applyLocale();
    applyTheme();
    applyTitle();
    connect(m_locale, &LocaleProvider::changed, this, &MyApp::applyLocale);
    connect(m_theme, &ThemeProvider::changed, this, &MyApp::applyTheme);
    connect(m_appConfig, &AppConfigProvider::changed, this, &MyApp::applyTitle);

    liveRoot() = this;
    liveHost() = host;

    // Always the sign-in screen first, whatever session is stored.
    m_navigator->clearAndPush(new LoginPage(m_navigator));

    if (m_options.updateFlow) {
        UpdateFlowOptions flow = *m_options.updateFlow;
        if (!flow.dialog.beforeExit)
            flow.dialog.beforeExit = [self = QPointer<MyApp>(this)] { return stopAgentBeforeInstall(self); };
        if (!flow.dialog.exitProcess && m_host)
            flow.dialog.exitProcess = [host = m_host](int code) {
                // The process ends at once: what the log still holds goes to disk first.
                startup_log::flush(std::chrono::seconds(1));
                host->exitProcess(code);
            };
        m_updateFlow = new UpdateFlow(this, m_navigator, std::move(flow), this);
    }

    if (m_host) {
        m_host->setExitRequestHandler([self = QPointer<MyApp>(this)](std::function<void(bool)> answer) {
            startDetached(answerExit(self, std::move(answer)));
        });
        m_host->requestNextFrameCallback([updates = QPointer<UpdateFlow>(m_updateFlow)] {
            startup_log::post(QStringLiteral("Startup"), QStringLiteral("first frame rendered"));
            // The shipped font weights the sign-in screen does not draw in.
            QTimer::singleShot(0, [] { FontLoader::loadDeferred(); });
            if (updates)
                updates->_checkForUpdateAfterFirstFrame();
        });
    }
}

MyApp::~MyApp()
{
    if (liveRoot() == this || !liveRoot()) {
        liveRoot() = nullptr;
        liveHost() = nullptr;
    }
    // The host's exit handler holds only a weak pointer: a close after the root is gone goes ahead
    // at once. The host may already be half torn down here, so it is not called.
    if (m_qtTranslator)
        QCoreApplication::removeTranslator(m_qtTranslator.get());
}

MyApp *MyApp::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *app = dynamic_cast<const MyApp *>(w))
            return const_cast<MyApp *>(app);
    }
    return nullptr;
}

QString MyApp::productVersion()
{
    if (engine::EngineHost *host = liveHost()) {
        const QString version = host->productVersion().trimmed();
        if (!version.isEmpty())
            return version;
    }
    return QStringLiteral(VELTARO_VERSION);
}

AppExitAgentCoordinator *MyApp::exitCoordinator()
{
    if (!m_exitCoordinator) {
        QPointer<WorkbenchAgentService> agent = m_agent;
        auto remote = [agent]() -> QCoro::Task<void> {
            if (!agent)
                return nothingToDo();
            return agent->shutdownRemoteAgent(QStringLiteral("app_exit"));
        };
        auto local = []() -> QCoro::Task<void> { return AgentProcessRegistry::shutdown(); };
        m_exitCoordinator = new AppExitAgentCoordinator(remote, local, m_options.exitStepTimeLimit, this);
    }
    return m_exitCoordinator;
}

QCoro::Task<bool> MyApp::onExitRequested() { return exitCoordinator()->onExitRequested(); }

void MyApp::applyTheme()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    const ThemeModeType mode = m_theme->themeMode();
    if (!app)
        return;
    if (!m_themeApplied) {
        AntTheme::apply(*app, mode);
        m_lastThemeAnimated = false;
    } else if (mode != m_appliedMode) {
        // The first stored value arrives before anything is on screen: no need to fade.
        const bool animate = isVisible();
        if (animate)
            AntTheme::applyAnimated(*app, mode, AntMotion::themeTransition);
        else
            AntTheme::apply(*app, mode);
        m_lastThemeAnimated = animate;
    }
    m_themeApplied = true;
    m_appliedMode = mode;
}

void MyApp::applyLocale()
{
    const QString code = m_locale->currentLanguageCode();
    const AppLocalizations &catalogue = AppLocalizations::forLanguage(code);
    AppLocalizations::setActive(&catalogue);
    const QLocale locale(catalogue.localeName() == QStringLiteral("en") ? QLocale::English : QLocale::Chinese,
                         catalogue.localeName() == QStringLiteral("en") ? QLocale::UnitedStates : QLocale::China);
    QLocale::setDefault(locale);
    setLocale(locale);

    // The toolkit's own texts (standard buttons, context menus) in the same language.
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator.get());
        m_qtTranslator.reset();
    }
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator.get());
        m_qtTranslator = std::move(translator);
    }
}

void MyApp::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The title may be known before the host puts the root into its window: give it to the
    // window once the root is there.
    if (event->type() == QEvent::ParentChange)
        applyTitle();
}

void MyApp::applyTitle()
{
    setWindowTitle(m_appConfig->appName());
    if (QWidget *top = window(); top != this)
        top->setWindowTitle(m_appConfig->appName());
}
