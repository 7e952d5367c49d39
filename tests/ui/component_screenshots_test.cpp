// Renders the shared components in both themes into <build>/screenshots/ for people to look at.
#include "ant_test_support.h"

#include "components/ant_button.h"
#include "components/ant_card.h"
#include "components/dotted_border.h"
#include "components/main_dashboard_view.h"
#include "components/onboarding/flow_page_shell.h"
#include "components/onboarding/section_card.h"
#include "pages/wizard_page.h"
#include "utils/ant_metrics.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

namespace {

// The directory comes from a macro joined to the literal at compile time. mkpath() creates missing
// parents and also succeeds when the directory exists, so repeated runs overwrite pictures of the
// same name.
QString screenshotPath(const QString &name)
{
    const QString dir = QStringLiteral(VELTARO_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}

// Saves the widget's picture and checks that something was drawn on the background.
void save(QWidget &widget, const QString &name)
{
    widget.show();
    // A failed ASSERT returns from save() alone, so the caller carries on with the next picture.
    // This form of assertion also requires the function to return void.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    // Gives layout and painting that follow the first exposure time to settle before the picture
    // is taken.
    QTest::qWait(50);
    const QImage image = snapshot(widget);
    // Saved before the flatness check, so a picture that fails it can still be looked at.
    ASSERT_TRUE(image.save(screenshotPath(name))) << name.toStdString();
    bool drawn = false;
    const QColor corner = image.pixelColor(0, 0);
    // Samples every third pixel in both directions, about one in nine, and stops at the first that
    // differs. A 640 by 640 picture needs at most 214 x 214 samples. The top left pixel stands for
    // the background, and the tolerance of 20 keeps faint shading from counting as content.
    for (int y = 0; y < image.height() && !drawn; y += 3)
        for (int x = 0; x < image.width() && !drawn; x += 3)
            drawn = !sameColor(image.pixelColor(x, y), corner, 20);
    EXPECT_TRUE(drawn) << name.toStdString() << " is one flat colour";
}

// Returned without a parent; the layout or widget it is placed in takes ownership.
QLabel *caption(const QString &text)
{
    auto *label = new QLabel(text);
    label->setProperty("antText", QStringLiteral("secondary"));
    return label;
}

// Builds a table of buttons: row 0 names size and state, column 0 names the type, and the cells
// start at (1, 1). Three sizes with four states give twelve button columns. The page has no
// parent, so the caller owns it.
QWidget *buttonGallery()
{
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(AntSpacing::xl, AntSpacing::xl, AntSpacing::xl, AntSpacing::xl);
    grid->setHorizontalSpacing(AntSpacing::sm);
    grid->setVerticalSpacing(AntSpacing::md);
    const std::pair<AntButtonType, const char *> types[] = {{AntButtonType::primary, "primary"},
                                                            {AntButtonType::default_, "default"},
                                                            {AntButtonType::dashed, "dashed"},
                                                            {AntButtonType::text, "text"},
                                                            {AntButtonType::link, "link"}};
    const std::pair<AntButtonSize, const char *> sizes[] = {
        {AntButtonSize::small, "small"}, {AntButtonSize::middle, "middle"}, {AntButtonSize::large, "large"}};
    // The order must match the four addWidget() calls in the button loop below, since the headings
    // are tied to the buttons by column position alone.
    const char *states[] = {"plain", "icon", "loading", "disabled"};
    int column = 1;
    for (const auto &[size, sizeName] : sizes) {
        for (const char *state : states) {
            grid->addWidget(caption(QStringLiteral("%1 %2").arg(QLatin1String(sizeName), QLatin1String(state))), 0,
                            column++);
        }
    }
    int row = 1;
    for (const auto &[type, typeName] : types) {
        grid->addWidget(caption(QLatin1String(typeName)), row, 0);
        int col = 1;
        for (const auto &[size, sizeName] : sizes) {
            grid->addWidget(new AntButton(QStringLiteral("保存资料"), [] {}, type, size), row, col++);
            grid->addWidget(new AntButton(QStringLiteral("刷新同步"), [] {}, type, size, checkIcon()), row, col++);
            // The final argument switches on the loading look; the empty braces before it mean no
            // icon.
            grid->addWidget(new AntButton(QStringLiteral("提交中..."), [] {}, type, size, {}, true), row, col++);
            // The disabled column passes an empty callback and makes no setEnabled() call, so it
            // shows how a button without an action looks.
            grid->addWidget(new AntButton(QStringLiteral("下一步"), {}, type, size), row, col++);
        }
        ++row;
    }
    // After five type rows `row` is 6, so this button gets a line of its own below the table. It
    // has no text, and the tooltip says what it is for.
    auto *iconOnly = new AntButton(QString(), [] {}, AntButtonType::default_, AntButtonSize::middle, checkIcon());
    iconOnly->setToolTip(QStringLiteral("设备信息"));
    grid->addWidget(caption(QStringLiteral("icon only")), row, 0);
    // Left alignment keeps the button at its natural width; otherwise it would be stretched across
    // the column.
    grid->addWidget(iconOnly, row, 1, Qt::AlignLeft);
    return page;
}

// Puts the input states side by side in one picture: placeholder, error with its message, combo
// box, disabled, checked box and dotted frame. The result has no parent and is handed to a
// SectionCard by cardsPage().
QWidget *formSection()
{
    auto *fields = new QWidget;
    auto *layout = new QVBoxLayout(fields);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(AntSpacing::sm);
    auto *name = new QLineEdit;
    name->setPlaceholderText(QStringLiteral("请输入公司名称"));
    auto *wrong = new QLineEdit(QStringLiteral("91310000"));
    // Set while the input is being built, before it is first shown, so the error style applies
    // without a repolish.
    wrong->setProperty("antError", true);
    auto *error = new QLabel(QStringLiteral("请输入统一社会信用代码"));
    error->setProperty("antText", QStringLiteral("error"));
    auto *type = new QComboBox;
    // Adding items to an empty combo box selects the first one, so the picture shows a chosen
    // value and not a blank field.
    type->addItems({QStringLiteral("企业"), QStringLiteral("个体工商户")});
    auto *off = new QLineEdit(QStringLiteral("disabled"));
    off->setEnabled(false);
    auto *remember = new QCheckBox(QStringLiteral("记住密码"));
    remember->setChecked(true);
    layout->addWidget(name);
    layout->addWidget(wrong);
    layout->addWidget(error);
    layout->addWidget(type);
    layout->addWidget(off);
    layout->addWidget(remember);
    layout->addWidget(new DottedBorder(caption(QStringLiteral("  DottedBorder"))));
    return fields;
}

// Nests the pieces as a real page does: an AntCard holds a body, which holds a SectionCard around
// the form and a row of buttons. Each call builds a fresh tree, because a widget can have just one
// parent and this page is used both alone and inside two frames.
QWidget *cardsPage()
{
    auto *page = new QWidget;
    // Needed when the page is pictured alone, so that the theme's background is painted behind the
    // card. Callers that place it in a frame turn this off again.
    page->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(AntSpacing::xl, AntSpacing::xl, AntSpacing::xl, AntSpacing::xl);
    auto *badge = new QLabel(QStringLiteral("必传材料"));
    auto *section = new SectionCard(QStringLiteral("营业执照信息"), badge, formSection());
    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(AntSpacing::xl);
    bodyLayout->addWidget(section);
    auto *actions = new QHBoxLayout;
    actions->addWidget(new AntButton(QStringLiteral("保存"), [] {}, AntButtonType::default_));
    actions->addWidget(new AntButton(QStringLiteral("下一步"), [] {}, AntButtonType::primary, AntButtonSize::large));
    // The stretch takes up the spare width, so the buttons stay at the left at their natural size.
    actions->addStretch();
    bodyLayout->addLayout(actions);
    auto *card = new AntCard(QStringLiteral("一、主体资质信息"), body);
    card->setTitleIcon(checkIcon());
    layout->addWidget(card);
    page->resize(640, 640);
    return page;
}

// Builds the sign-in form as a card with an empty title, so the heading is an ordinary label
// inside the body. The caller receives a card with no parent.
QWidget *signInCard()
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(AntSpacing::md);
    auto *heading = new QLabel(QStringLiteral("欢迎登录"));
    heading->setFont(AntTheme::font(AntFontSize::heading, QFont::DemiBold));
    layout->addWidget(heading);
    layout->addWidget(caption(QStringLiteral("继续使用当前账号进入工作台。")));
    auto *account = new QLineEdit;
    account->setPlaceholderText(QStringLiteral("请输入手机号/账号"));
    auto *password = new QLineEdit;
    password->setPlaceholderText(QStringLiteral("请输入登录密码"));
    password->setEchoMode(QLineEdit::Password);
    layout->addWidget(account);
    layout->addWidget(password);
    auto *row = new QHBoxLayout;
    row->addWidget(new QCheckBox(QStringLiteral("记住密码")));
    // Pushes the link to the right edge while the check box stays at the left.
    row->addStretch();
    row->addWidget(new AntButton(QStringLiteral("没有账号？立即申请"), [] {}, AntButtonType::link,
                                 AntButtonSize::small));
    layout->addLayout(row);
    auto *enter = new AntButton(QStringLiteral("进入工作台"), [] {}, AntButtonType::primary, AntButtonSize::large);
    // Overrides the height that the large size would give, so the picture shows a button whose
    // height is set from outside.
    enter->setFixedHeight(48);
    layout->addWidget(enter);
    return new AntCard(QString(), body);
}

} // namespace

// The test ends in the dark theme; the base fixture puts the light one back for the tests that
// follow.
class ComponentScreenshots : public ThemedTest {};

TEST_F(ComponentScreenshots, EveryComponentInBothThemes)
{
    for (ThemeModeType mode : {ThemeModeType::light, ThemeModeType::dark}) {
        // Applied before any widget is built, so components that read colours while being
        // constructed get the right theme as well.
        AntTheme::apply(*qApp, mode);
        const QString suffix = mode == ThemeModeType::dark ? QStringLiteral("dark") : QStringLiteral("light");

        // Owned here because the gallery has no parent. It lives until the end of this pass, and
        // is destroyed before the next theme is applied.
        std::unique_ptr<QWidget> buttons(buttonGallery());
        save(*buttons, QStringLiteral("buttons_%1.png").arg(suffix));

        std::unique_ptr<QWidget> cards(cardsPage());
        save(*cards, QStringLiteral("cards_%1.png").arg(suffix));

        // Each shell gets its own card from a new signInCard() call, since one card cannot sit in
        // two shells.
        FlowPageShell shell(QStringLiteral("商家工作台"), QStringLiteral("登录"), signInCard(), [] {}, [] {});
        shell.resize(720, 780);
        save(shell, QStringLiteral("flow_page_shell_%1.png").arg(suffix));

        // The same shell with an empty second text and a smaller window, to show the layout
        // without a badge and with less room.
        FlowPageShell bare(QStringLiteral("商家工作台"), QString(), signInCard(), [] {}, [] {});
        bare.resize(480, 510);
        save(bare, QStringLiteral("flow_page_shell_no_badge_%1.png").arg(suffix));

        WizardPage wizard;
        QWidget *form = cardsPage();
        form->setAutoFillBackground(false); // the frame paints the background
        wizard.setBody(form);
        wizard.resize(720, 700);
        save(wizard, QStringLiteral("wizard_page_%1.png").arg(suffix));

        QWidget *content = cardsPage();
        content->setAutoFillBackground(false);
        MainDashboardView dashboard(AntColor::dashboardBackground, content);
        // QMargins takes left, top, right, bottom, so this asks for 40 pixels at each side and
        // none above or below.
        dashboard.setSystemInsets(QMargins(40, 0, 40, 0));
        dashboard.resize(760, 700);
        save(dashboard, QStringLiteral("main_dashboard_view_%1.png").arg(suffix));
    }
}
