/*
 * Tests the theme in three layers: the colour tables and generated style sheet on their own, the
 * palette and pixels after a theme is applied to the application, and the accessible names and
 * scroll area children of live widgets. The table tests are plain TESTs because they just read
 * from AntTheme. The rest use fixtures derived from ThemedTest, since AntTheme::apply changes qApp
 * for the whole process and the light theme must be put back for whichever test runs next. Tests
 * that need pixels, focus, an overlay or accessible names show a window first and wait until it is
 * exposed.
 */
#include "ant_test_support.h"

#include "utils/ant_accessibility.h"
#include "utils/ant_theme.h"

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr AntBrightness kBoth[] = {AntBrightness::light, AntBrightness::dark};

} // namespace

TEST(AntThemeTables, EveryRoleHasAColourInBothThemes)
{
    // AntColor::count acts as the end marker, so the loop visits 0 to count - 1 and a role added
    // before it is covered with no edit here. A default-constructed QColor is invalid, which is
    // how a role left without a colour is caught; the failure message gives its number.
    for (AntBrightness b : kBoth) {
        const AntPalette &table = AntTheme::table(b);
        for (int i = 0; i < int(AntColor::count); ++i)
            EXPECT_TRUE(table[AntColor(i)].isValid()) << brightnessName(b) << " role " << i;
    }
}

TEST(AntThemeTables, TextStaysReadableOnItsBackground)
{
    // Each row: text role, background role, what the text sits on when the background is
    // translucent, and the contrast it needs. Body text needs 4.5:1; the brand blue with white
    // reaches 4.1:1, which the large-type rule (3:1) accepts for button labels and links.
    struct Row {
        const char *what;
        AntColor text;
        AntColor background;
        // Has no effect when the background is opaque, because composite() with alpha 1 returns
        // the top colour. Rows without a separate layer below therefore just repeat the background
        // role.
        AntColor beneath;
        double minimum;
    };
    const Row rows[] = {
        {"body text on cards", AntColor::onSurface, AntColor::surface, AntColor::surface, 4.5},
        {"body text on the page", AntColor::onSurface, AntColor::pageBackground, AntColor::pageBackground, 4.5},
        {"hints on inputs", AntColor::textSecondary, AntColor::inputFill, AntColor::inputFill, 4.5},
        {"secondary text on the page", AntColor::textSecondary, AntColor::pageBackground, AntColor::pageBackground,
         4.5},
        {"card titles", AntColor::cardTitle, AntColor::cardBackground, AntColor::cardBackground, 4.5},
        {"section titles", AntColor::sectionCardTitle, AntColor::sectionCardBackground, AntColor::pageBackground, 4.5},
        {"outlined button labels", AntColor::buttonOutlinedLabel, AntColor::surface, AntColor::surface, 4.5},
        {"primary button labels", AntColor::buttonPrimaryLabel, AntColor::buttonPrimaryFill,
         AntColor::buttonPrimaryFill, 3.0},
        {"hovered primary button labels", AntColor::buttonPrimaryLabel, AntColor::buttonPrimaryHoverFill,
         AntColor::buttonPrimaryHoverFill, 3.0},
        {"links on cards", AntColor::buttonLinkLabel, AntColor::surface, AntColor::surface, 3.0},
        {"hovered links on cards", AntColor::buttonLinkHoverLabel, AntColor::surface, AntColor::surface, 3.0},
        {"window bar title", AntColor::windowBarTitle, AntColor::flowGradientEnd, AntColor::flowGradientEnd, 4.5},
        {"window bar badge", AntColor::windowBarBadgeText, AntColor::windowBarBadgeFill, AntColor::flowGradientEnd,
         4.5},
        {"errors on inputs", AntColor::error, AntColor::inputFill, AntColor::inputFill, 3.0},
    };
    for (AntBrightness b : kBoth) {
        const AntPalette &t = AntTheme::table(b);
        for (const Row &row : rows) {
            // Flatten from back to front, because contrastRatio() ignores alpha. Text is mixed
            // into the finished background, not the raw one. For example, black text at alpha 0.65
            // on white becomes 0.35 in each channel, so it is measured at about 7:1 and not at the
            // 21:1 of solid black.
            const QColor background = composite(t[row.background], t[row.beneath]);
            const QColor text = composite(t[row.text], background);
            EXPECT_GE(contrastRatio(text, background), row.minimum)
                << row.what << " in the " << brightnessName(b) << " theme: " << text.name().toStdString() << " on "
                << background.name().toStdString();
        }
    }
}

TEST(AntThemeTables, BrandBlueButtonsAndLinksDoNotFollowTheDarkPrimary)
{
    // The dark theme's primary is lighter; white on it would fall to 3:1, so buttons keep the brand.
    const AntPalette &dark = AntTheme::dark();
    // Keeps the test meaningful: if the dark primary equalled the button fill, the equalities
    // below could not show that buttons and links are held apart from it.
    EXPECT_NE(dark[AntColor::primary], dark[AntColor::buttonPrimaryFill]);
    EXPECT_EQ(dark[AntColor::buttonPrimaryFill], AntTheme::light()[AntColor::buttonPrimaryFill]);
    EXPECT_EQ(dark[AntColor::buttonLinkLabel], AntTheme::light()[AntColor::buttonLinkLabel]);
    EXPECT_EQ(dark[AntColor::dottedBorder], AntTheme::light()[AntColor::dottedBorder]);
}

TEST(AntThemeTables, StyleSheetHasNoUnfilledColourNames)
{
    // Qt drops a whole rule over one bad value, silently; a name left unreplaced would do that.
    const QRegularExpression placeholder(QStringLiteral("@[A-Za-z]"));
    // The pattern needs a letter after the at sign, so "color: @primary" is reported while an at
    // sign followed by a digit is not.
    for (AntBrightness b : kBoth) {
        const QString sheet = AntTheme::styleSheet(b);
        // On a failure the message quotes 80 characters around the first hit. A hit at offset 100
        // prints from 60; one at offset 10 would start at -30, so max() clamps it to 0.
        const QRegularExpressionMatch match = placeholder.match(sheet);
        EXPECT_FALSE(match.hasMatch()) << brightnessName(b) << ": "
                                       << sheet.mid(std::max(0, int(match.capturedStart()) - 40), 80).toStdString();
    }
}

class AntThemeApply : public ThemedTest {};

TEST_F(AntThemeApply, SystemModeFollowsWhatTheSystemPrefers)
{
    struct Case {
        ThemeModeType mode;
        AntBrightness system;
        AntBrightness expected;
    };
    // The two explicit modes are paired with the opposite system preference. With matching values,
    // a mode that wrongly followed the system would still pass.
    const Case cases[] = {
        {ThemeModeType::system, AntBrightness::dark, AntBrightness::dark},
        {ThemeModeType::system, AntBrightness::light, AntBrightness::light},
        {ThemeModeType::light, AntBrightness::dark, AntBrightness::light},
        {ThemeModeType::dark, AntBrightness::light, AntBrightness::dark},
    };
    for (const Case &c : cases) {
        // The source must be in place before apply() so that system mode has something to follow.
        // The lambda refers to a row of the local array, so it must not be called once the test
        // body has ended; TearDown replaces the source before it applies the light theme again.
        AntTheme::setSystemBrightnessSource([&c] { return c.system; });
        AntTheme::apply(*qApp, c.mode);
        EXPECT_EQ(AntTheme::brightness(), c.expected) << int(c.mode) << "/" << brightnessName(c.system);
        // Checks the application palette as well as the reported brightness, since one could
        // change without the other.
        EXPECT_EQ(qApp->palette().color(QPalette::Window),
                  AntTheme::table(c.expected)[AntColor::pageBackground]);
    }
}

TEST_F(AntThemeApply, ApplyTellsListenersOnceWithTheNewBrightness)
{
    QList<AntBrightness> seen;
    // Context object for the connection below. It is destroyed at the end of the test, before
    // `seen` because it is declared after it, and that disconnects the lambda. Without it, the
    // apply() in TearDown would call a lambda whose captured list no longer exists.
    QObject guard;
    QObject::connect(AntTheme::notifier(), &AntTheme::changed, &guard, [&](AntBrightness b) { seen.append(b); });
    AntTheme::apply(*qApp, ThemeModeType::dark);
    AntTheme::apply(*qApp, ThemeModeType::light);
    // SetUp applied the light theme before the connection was made, so that change is not in the
    // list. A repeated signal would make the list longer than two and fail.
    EXPECT_EQ(seen, (QList<AntBrightness>{AntBrightness::dark, AntBrightness::light}));
}

TEST_F(AntThemeApply, GeneratedStyleSheetDrawsInputsFromTheTable)
{
    // Renders real inputs, so a style sheet that Qt refuses to parse (and silently ignores) fails here.
    for (AntBrightness b : kBoth) {
        AntTheme::apply(*qApp, b == AntBrightness::dark ? ThemeModeType::dark : ThemeModeType::light);
        const AntPalette &t = AntTheme::current();
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *plain = new QLineEdit;
        auto *wrong = new QLineEdit;
        // The error look is chosen by this dynamic property. It is set before the window is first
        // shown, so the style sheet sees it when the widget is first polished; changing it later
        // would need a repolish.
        wrong->setProperty("antError", true);
        auto *off = new QLineEdit;
        off->setEnabled(false);
        for (QLineEdit *edit : {plain, wrong, off}) {
            edit->setFocusPolicy(Qt::ClickFocus); // nothing takes the focus when the window opens
            // A fixed size makes the sample points below exact: in 200 by 36, (100, 18) is the
            // middle and (100, 0) lies on the top edge, far from the corners. The inputs have no
            // text, so the middle shows just the fill.
            edit->setFixedSize(200, 36);
            layout->addWidget(edit);
        }
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        auto pixels = [](QLineEdit *edit) { return snapshot(*edit); };
        const QImage plainImage = pixels(plain);
        EXPECT_TRUE(colorIs(plainImage.pixelColor(100, 18), t[AntColor::inputFill])) << brightnessName(b);
        EXPECT_TRUE(colorIs(plainImage.pixelColor(100, 0), t[AntColor::inputBorder])) << brightnessName(b);
        EXPECT_TRUE(colorIs(pixels(wrong).pixelColor(100, 0), t[AntColor::inputErrorBorder])) << brightnessName(b);
        EXPECT_TRUE(colorIs(pixels(off).pixelColor(100, 18), t[AntColor::fillDisabled])) << brightnessName(b);

        plain->setFocus();
        // Focus arrives once the window is active, which may take a few turns of the event loop. A
        // picture taken straight after setFocus() could still show the normal border.
        ASSERT_TRUE(QTest::qWaitFor([&] { return plain->hasFocus(); }, 1000));
        const QImage focused = pixels(plain);
        EXPECT_TRUE(colorIs(focused.pixelColor(100, 0), t[AntColor::inputFocusedBorder])) << brightnessName(b);
        // Row 1 is checked as well as row 0, so the focused border must be at least two pixels
        // thick. A one-pixel border would pass the line above and fail here.
        EXPECT_TRUE(colorIs(focused.pixelColor(100, 1), t[AntColor::inputFocusedBorder])) << brightnessName(b);
    }
}

TEST_F(AntThemeApply, AnimatedSwitchFadesTheOldLookOutOfOpenWindows)
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    AntTheme::applyAnimated(*qApp, ThemeModeType::dark, 200);
    EXPECT_EQ(AntTheme::brightness(), AntBrightness::dark); // the new theme is in place at once
    // QPointer turns null when the overlay is deleted, which is how the wait below sees the end of
    // the fade. A raw pointer would be left dangling.
    QPointer<QWidget> overlay = window.findChild<QWidget *>(QStringLiteral("antThemeFade"));
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->geometry(), window.rect());
    // The overlay covers the whole window, so without this attribute it would swallow clicks for
    // as long as the fade runs.
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The wait ends as soon as the overlay is gone; 2000 ms for a 200 ms fade is just room for a
    // slow machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return overlay.isNull(); }, 2000));

    // Choosing the mode already shown fades nothing.
    AntTheme::applyAnimated(*qApp, ThemeModeType::dark, 200);
    EXPECT_EQ(window.findChild<QWidget *>(QStringLiteral("antThemeFade")), nullptr);
}

class AntAccessibilityTest : public ThemedTest {};

TEST_F(AntAccessibilityTest, ControlsWithoutVisibleTextAreNamedByTheirHint)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *account = new QLineEdit;
    account->setPlaceholderText(QStringLiteral("请输入手机号/账号"));
    auto *notes = new QPlainTextEdit;
    notes->setPlaceholderText(QStringLiteral("输入你的详细地址"));
    auto *province = new QComboBox;
    province->setPlaceholderText(QStringLiteral("省份"));
    auto *iconOnly = new QToolButton;
    iconOnly->setToolTip(QStringLiteral("设备信息"));
    auto *named = new QLineEdit;
    named->setPlaceholderText(QStringLiteral("hint"));
    named->setAccessibleName(QStringLiteral("chosen by the screen"));
    // The casts give the braced list a single element type; the loop could not deduce one from a
    // mix of widget classes.
    for (QWidget *w : {static_cast<QWidget *>(account), static_cast<QWidget *>(notes),
                       static_cast<QWidget *>(province), static_cast<QWidget *>(iconOnly),
                       static_cast<QWidget *>(named)})
        layout->addWidget(w);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Asks the accessibility interface, as a screen reader would, so the test covers the name that
    // is actually spoken and not just the widget's accessibleName property.
    auto spoken = [](QWidget *w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
    EXPECT_EQ(spoken(account), QStringLiteral("请输入手机号/账号"));
    EXPECT_EQ(spoken(notes), QStringLiteral("输入你的详细地址"));
    EXPECT_EQ(spoken(province), QStringLiteral("省份"));
    EXPECT_EQ(spoken(iconOnly), QStringLiteral("设备信息"));
    EXPECT_EQ(spoken(named), QStringLiteral("chosen by the screen"));

    // A tooltip that changes later (a toggled icon button) renames the control; the screen's own
    // name never changes behind its back.
    iconOnly->setToolTip(QStringLiteral("暗黑模式"));
    // Read with no event processing in between, so the rename must already be in effect when
    // setToolTip() returns.
    EXPECT_EQ(spoken(iconOnly), QStringLiteral("暗黑模式"));
    named->setToolTip(QStringLiteral("tip"));
    EXPECT_EQ(spoken(named), QStringLiteral("chosen by the screen"));

    // The decorative icon an input draws for an action is a button too: read with its input.
    account->addAction(QIcon(), QLineEdit::LeadingPosition);
    auto *icon = account->findChild<QToolButton *>();
    ASSERT_NE(icon, nullptr);
    // Delivers whatever addAction() left in the event queue before the new button's name is read.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(spoken(icon), QStringLiteral("请输入手机号/账号"));
}

// A screen reader may ask for a scroll area's child by an index it read a moment earlier; the
// list must not shrink under it when a scroll bar appears or goes, and a stale index must read as
// nothing rather than past the list's end.
TEST_F(AntAccessibilityTest, ScrollAreasKeepTheirChildrenWhenScrollBarsComeAndGo)
{
    QScrollArea area;
    auto *content = new QWidget;
    // 200 by 100 fits inside the 300 by 300 area, so the first child count is taken with no scroll
    // bar needed. The later height of 2000 forces the vertical one to appear.
    content->setFixedSize(200, 100);
    area.setWidget(content);
    area.resize(300, 300);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    // The same interface is used before and after the resize, just as a screen reader holds on to
    // one between two questions.
    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(reader, nullptr);
    const int before = reader->childCount();

    content->setFixedSize(200, 2000);
    QCoreApplication::processEvents();
    ASSERT_TRUE(area.verticalScrollBar()->isVisible());
    EXPECT_EQ(reader->childCount(), before);
    // Valid indexes run from 0 to before - 1, so `before` is the first one past the end; -1 checks
    // the other side.
    for (int index : {before, before + 1, before + 50, -1})
        EXPECT_EQ(reader->child(index), nullptr) << index;
    // Each index in range must still give an object. Keeping the count steady by returning null
    // for some child would pass the count check but fail here.
    for (int i = 0; i < reader->childCount(); ++i)
        EXPECT_NE(reader->child(i), nullptr) << i;
}
