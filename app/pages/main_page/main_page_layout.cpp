// What the dashboard shows: the top bar, the sections in their column, and the menus.
#include "pages/main_page/main_page.h"

#include "components/ant_button.h"
#include "components/ant_menu.h"
#include "components/main_dashboard_view.h"
#include "l10n/app_localizations.h"
#include "my_app.h"
#include "pages/info_form_page/form_icons.h"
#include "pages/main_page/auth_board.h"
#include "pages/main_page/dashboard_sections.h"
#include "pages/main_page/platform_auth_rules.h"
#include "providers/locale_provider.h"
#include "providers/theme_provider.h"
#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"
#include "utils/error_hooks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int kTopBarHeight = 72;
constexpr int kSectionGap = 24;
constexpr int kContentMargin = 24;

// The top bar: the surface colour with a line under it.
class DashboardTopBar : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), AntTheme::color(AntColor::surface));
        painter.setPen(AntTheme::color(AntColor::divider));
        painter.drawLine(0, height() - 1, width(), height() - 1);
    }
};

// The icon tile before the title.
class DashboardTile : public QWidget {
public:
    DashboardTile() { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AntTheme::color(AntColor::brand));
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        FormIcons::icon(FormIcons::Name::dashboard, Qt::white).paint(&painter, QRect(10, 10, 20, 20));
    }
};

const AppLocalizations &localizations(const QWidget *widget)
{
    MyApp *app = MyApp::of(widget);
    return AppLocalizations::forLanguage(app ? app->localeProvider()->currentLanguageCode() : QStringLiteral("zh"));
}

AntButton *iconButton(const QString &name, std::function<void()> action)
{
    auto *button = new AntButton(QString(), std::move(action), AntButtonType::text, AntButtonSize::middle);
    button->setToolTip(name);
    button->setAccessibleName(name);
    return button;
}
} // namespace

void MainPage::buildUi()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *frame = new QWidget;
    auto *frameColumn = new QVBoxLayout(frame);
    frameColumn->setContentsMargins(0, 0, 0, 0);
    frameColumn->setSpacing(0);
    frameColumn->addWidget(buildTopBar());

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("dashboardScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The screen's own background shows through around the content column.
    scroll->setStyleSheet(QStringLiteral("QScrollArea#dashboardScroll, QWidget#dashboardScrollHolder "
                                         "{ background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("dashboardScrollHolder"));
    holder->setAutoFillBackground(false);
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(kContentMargin, kContentMargin, kContentMargin, kContentMargin);
    centre->addStretch(0);
    QWidget *content = buildContent();
    content->setMaximumWidth(kContentMaxWidth);
    centre->addWidget(content, 1);
    centre->addStretch(0);
    scroll->setWidget(holder);
    frameColumn->addWidget(scroll, 1);

    m_view = new MainDashboardView(AntColor::dashboardBackground, frame);
    column->addWidget(m_view);
    connect(AntTheme::notifier(), &AntTheme::changed, this, &MainPage::restyle);
    restyle();
    renderMaterials();
    renderBoard();
}

QWidget *MainPage::buildTopBar()
{
    auto *bar = new DashboardTopBar;
    m_topBar = bar;
    bar->setFixedHeight(kTopBarHeight);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(kContentMargin, 0, kContentMargin, 0);
    row->setSpacing(AntSpacing::sm);
    row->addWidget(new DashboardTile);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_titleLabel = new QLabel(QStringLiteral("商户授权工作台"));
    m_titleLabel->setFont(AntTheme::font(AntFontSize::sectionTitle, QFont::DemiBold));
    m_subtitleLabel = new QLabel(QStringLiteral("查看资料概况、发起平台授权并跟踪平台接入状态"));
    m_subtitleLabel->setFont(AntTheme::font(AntFontSize::small));
    m_subtitleLabel->setProperty("antText", QStringLiteral("secondary"));
    m_subtitleLabel->setMinimumWidth(0);
    m_subtitleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(m_titleLabel);
    titles->addWidget(m_subtitleLabel);
    row->addLayout(titles, 1);

    const QString back = QStringLiteral("返回资料填写");
    const QString signOut = QStringLiteral("退出登录");
    m_backLabelled = new AntButton(back, [this] { _goToInfoForm(); }, AntButtonType::default_);
    m_backIcon = iconButton(back, [this] { _goToInfoForm(); });
    m_signOutLabelled = new AntButton(signOut, [this] { startDetached(_signOut()); }, AntButtonType::default_);
    m_signOutIcon = iconButton(signOut, [this] { startDetached(_signOut()); });
    m_device = iconButton(QStringLiteral("设备信息"), [this] { startDetached(_showDeviceInfoDialog()); });
    m_language = iconButton(QString(), [this] { _showLanguageMenu(); });
    m_theme = iconButton(QString(), [this] { _showThemeMenu(); });
    for (AntButton *button : {m_backLabelled, m_backIcon, m_signOutLabelled, m_signOutIcon, m_device, m_language, m_theme})
        row->addWidget(button);
    return bar;
}

QWidget *MainPage::buildContent()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("dashboardContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSectionGap);
    m_openacctCard = new OpenacctCard([this] { startDetached(_openPasswordBridge()); });
    column->addWidget(m_openacctCard);
    column->addWidget(new StartStoreCard([this](const QString &platform) { startDetached(_openStoreOpeningPage(platform)); }));
    column->addWidget(new SectionDivider(QStringLiteral("店铺授权")));
    AuthBoardActions actions;
    actions.openStore = [this](const QString &key) { startDetached(_openStoreOpeningPage(key)); };
    actions.bind = [this](const PlatformAuthDisplayRow &row, const QString &action) {
        startDetached(_openLianlianPayoutBinding(row, action));
    };
    actions.accountInfo = [this](const PlatformAuthDisplayRow &row) { startDetached(_showAccountInfoDialog(row)); };
    actions.editContact = [this](const PlatformAuthDisplayRow &row) { startDetached(_showEditShopContactDialog(row)); };
    m_board = new AuthBoard(std::move(actions));
    column->addWidget(m_board);
    column->addStretch(1);
    return content;
}

QList<AntButton *> MainPage::topBarButtons() const
{
    return {m_backLabelled, m_backIcon, m_signOutLabelled, m_signOutIcon, m_device, m_language, m_theme};
}

void MainPage::renderMaterials()
{
    if (m_openacctCard)
        m_openacctCard->setPhone(dashboard_rules::openacctCardPhone(materials()));
    emit stateChanged();
}

void MainPage::renderBoard()
{
    if (m_board)
        m_board->setState(m_controller->boardState());
    emit stateChanged();
}

void MainPage::renderBusy()
{
    if (m_openacctCard) {
        AntButton *create = m_openacctCard->createButton();
        const bool working = m_controller->workingAction() == auth_board_actions::kCreateAccount;
        if (create->isLoading() != working)
            create->setLoading(working);
    }
    emit stateChanged();
}

void MainPage::followLanguage()
{
    if (m_followingLanguage)
        return;
    MyApp *app = MyApp::of(this);
    if (!app)
        return;
    m_followingLanguage = true;
    // Not only LanguageChange: that comes only when Qt's own translations load.
    connect(app->localeProvider(), &LocaleProvider::changed, this, &MainPage::refreshTopBar);
    refreshTopBar();
}

void MainPage::refreshTopBar()
{
    if (!m_topBar)
        return;
    const bool wide = width() >= kLabelledTopBarWidth;
    m_backLabelled->setVisible(wide);
    m_signOutLabelled->setVisible(wide);
    m_backIcon->setVisible(!wide);
    m_signOutIcon->setVisible(!wide);
    const AppLocalizations &l10n = localizations(this);
    m_language->setToolTip(l10n.language());
    m_language->setAccessibleName(l10n.language());
    m_theme->setToolTip(l10n.darkMode());
    m_theme->setAccessibleName(l10n.darkMode());
}

void MainPage::restyle()
{
    const QColor icon = AntTheme::color(AntColor::onSurface);
    m_backLabelled->setIcon(FormIcons::icon(FormIcons::Name::back, icon));
    m_backIcon->setIcon(FormIcons::icon(FormIcons::Name::back, icon));
    m_signOutLabelled->setIcon(FormIcons::icon(FormIcons::Name::signOut, icon));
    m_signOutIcon->setIcon(FormIcons::icon(FormIcons::Name::signOut, icon));
    m_device->setIcon(FormIcons::icon(FormIcons::Name::devices, icon));
    m_language->setIcon(FormIcons::icon(FormIcons::Name::language, icon));
    const bool dark = AntTheme::brightness() == AntBrightness::dark;
    m_theme->setIcon(FormIcons::icon(dark ? FormIcons::Name::sun : FormIcons::Name::moon, icon));
    refreshTopBar();
    update();
}

void MainPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refreshTopBar();
}

void MainPage::_showThemeMenu()
{
    MyApp *app = MyApp::of(this);
    if (!app)
        return;
    const AppLocalizations &l10n = localizations(this);
    const QColor iconColor = AntTheme::color(AntColor::onSurface);
    auto *menu = new AntMenu(m_theme);
    menu->setObjectName(QStringLiteral("themeMenu"));
    const ThemeModeType current = app->themeProvider()->themeMode();
    const struct {
        ThemeModeType mode;
        FormIcons::Name icon;
        QString label;
    } entries[] = {{ThemeModeType::light, FormIcons::Name::sun, l10n.lightMode()},
                   {ThemeModeType::dark, FormIcons::Name::moon, l10n.darkMode()},
                   {ThemeModeType::system, FormIcons::Name::brightnessAuto, l10n.systemDefault()}};
    QPointer<ThemeProvider> provider = app->themeProvider();
    for (const auto &entry : entries) {
        const ThemeModeType mode = entry.mode;
        menu->addItem(FormIcons::icon(entry.icon, iconColor), entry.label, entry.mode == current, [provider, mode] {
            if (provider)
                startDetached(provider->setThemeMode(mode));
        });
    }
    menu->open();
}

void MainPage::_showLanguageMenu()
{
    MyApp *app = MyApp::of(this);
    if (!app)
        return;
    LocaleProvider *locale = app->localeProvider();
    const bool chinese = locale->locale().language() == QLocale::Chinese;
    auto *menu = new AntMenu(m_language);
    menu->setObjectName(QStringLiteral("languageMenu"));
    QPointer<LocaleProvider> provider = locale;
    const struct {
        const char *code;
        QString label;
        bool checked;
    } entries[] = {{"zh", chinese ? QStringLiteral("中文") : QStringLiteral("Chinese"), chinese},
                   {"en", chinese ? QStringLiteral("英文") : QStringLiteral("English"),
                    locale->currentLanguageCode() == QLatin1String("en")}};
    for (const auto &entry : entries) {
        const QString code = QString::fromLatin1(entry.code);
        menu->addItem(QIcon(), entry.label, entry.checked, [provider, code] {
            if (provider)
                startDetached(provider->setLocale(code));
        });
    }
    menu->open();
}

QCoro::Task<void> MainPage::_showEditShopContactDialog(PlatformAuthDisplayRow row)
{
    QPointer<MainPage> self(this);
    auto dialog = dashboard_dialogs::showEditShopContactDialog(this, row.displayTitleLine(), contactPhoneOf(row));
    const std::optional<QString> phone = co_await std::move(dialog);
    if (!self || !phone)
        co_return;
    m_controller->setContactOverride(row, *phone);
    toast(QStringLiteral("联系人手机号已更新"));
}
