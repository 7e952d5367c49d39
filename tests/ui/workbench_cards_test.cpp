// The workbench's prompt cards: their texts, when their buttons can be pressed, the selector's
// width switch, the password eye, and the choices they report.

#include "components/ant_button.h"
#include "pages/workbench_page/workbench_cards.h"
#include "pages/workbench_page/workbench_prompts.h"
#include "ui/ant_test_support.h"

#include <QAccessible>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Reads the name through Qt's accessibility interface, the way a screen reader would get it,
// instead of the widget's own property. A widget without an interface gives an empty string, so
// the comparison fails instead of dereferencing null.
QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Asks whether the widget would show once its window does. Only explicit hiding of the widget, or
// of a parent below the window, makes this false, so the answer does not depend on the window
// system having put the card on screen.
bool shown(QWidget *widget) { return widget->isVisibleTo(widget->window()); }

class WorkbenchCards : public ThemedTest {};

} // namespace

TEST_F(WorkbenchCards, EntrySelectorTextsBusyAndError)
{
    WorkbenchEntrySelectorCard card;
    // 500 pixels is wide enough for the side-by-side layout, which the geometry check on the error
    // label further down builds on.
    card.resize(500, 300);
    card.show();

    const WorkbenchFlow shopee = WorkbenchFlow::fromPlatform(QStringLiteral("Shopee"), Json::object());
    card.setState(WorkbenchEntrySelectorState::forFlow(shopee, false, std::nullopt));
    EXPECT_EQ(card.title(), QStringLiteral("请选择进入方式"));
    EXPECT_EQ(card.descriptionLabel()->text(),
              QStringLiteral("直接在当前工作台选择路线。浏览器会按你的选择跳到登录页或注册页，日志会继续保留在下方。"));
    EXPECT_EQ(card.loginButton()->text(), QStringLiteral("登录已有账号"));
    EXPECT_EQ(card.signupButton()->text(), QStringLiteral("注册新账号"));
    EXPECT_EQ(card.loginButton()->type(), AntButtonType::default_);
    EXPECT_EQ(card.signupButton()->type(), AntButtonType::primary);
    EXPECT_EQ(accessibleName(card.loginButton()), QStringLiteral("登录已有账号"));
    EXPECT_EQ(accessibleName(card.signupButton()), QStringLiteral("注册新账号"));
    EXPECT_TRUE(card.loginButton()->isInteractive());
    EXPECT_FALSE(shown(card.errorLabel()));

    // Busy, with an error from the agent that looks like markup: shown as it is, in red.
    const QString error = QStringLiteral("<b>会话不存在</b>");
    // Another platform on the same card: the title has to follow the flow passed in with the new
    // state.
    const WorkbenchFlow lazada = WorkbenchFlow::fromPlatform(QStringLiteral("Lazada"), Json::object());
    card.setState(WorkbenchEntrySelectorState::forFlow(lazada, true, error));
    EXPECT_EQ(card.title(), QStringLiteral("请选择开店路线"));
    EXPECT_FALSE(card.loginButton()->isEnabled());
    EXPECT_FALSE(card.signupButton()->isEnabled());
    EXPECT_TRUE(shown(card.errorLabel()));
    EXPECT_EQ(card.errorLabel()->text(), error);
    // text() returns the string as it was set in either format, so the comparison above would pass
    // even if the markup were rendered. The format is what shows that the tags stay visible.
    EXPECT_EQ(card.errorLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(colorIs(card.errorLabel()->palette().color(QPalette::WindowText), AntTheme::color(AntColor::error)));
    // Both buttons share one row at this width, so the bottom of one of them stands for the row
    // the error has to sit under.
    EXPECT_GT(card.errorLabel()->geometry().top(), card.signupButton()->geometry().bottom());
    // The theme changes while the error is on display, with no setState in between: the label has
    // to take the dark colour by itself.
    AntTheme::apply(*qApp, ThemeModeType::dark);
    EXPECT_TRUE(colorIs(card.errorLabel()->palette().color(QPalette::WindowText),
                        AntTheme::dark()[AntColor::error]));

    // A busy click reports nothing.
    QSignalSpy chosen(&card, &WorkbenchEntrySelectorCard::entryModeChosen);
    QTest::mouseClick(card.signupButton(), Qt::LeftButton);
    EXPECT_EQ(chosen.count(), 0);

    // An error that is present but empty, unlike the nullopt of the first state. It has to hide
    // the label too, even right after a real error was shown.
    card.setState(WorkbenchEntrySelectorState::forFlow(lazada, false, QString()));
    EXPECT_FALSE(shown(card.errorLabel()));
}

TEST_F(WorkbenchCards, EntrySelectorReportsTheChosenMode)
{
    WorkbenchEntrySelectorCard card;
    card.setState(WorkbenchEntrySelectorState::forFlow(
        WorkbenchFlow::fromPlatform(QStringLiteral("OpenAcct"), Json::object()), false, std::nullopt));
    card.resize(500, 300);
    card.show();
    QSignalSpy chosen(&card, &WorkbenchEntrySelectorCard::entryModeChosen);
    // Clicked in the opposite order to the one the buttons are checked in elsewhere, so that a
    // report tied to position instead of button would show. No setState comes between the clicks:
    // the first choice does not lock the card by itself.
    QTest::mouseClick(card.signupButton(), Qt::LeftButton);
    QTest::mouseClick(card.loginButton(), Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("signup"));
    EXPECT_EQ(chosen.at(1).at(0).toString(), QStringLiteral("login"));
}

TEST_F(WorkbenchCards, EntrySelectorButtonsSideBySideFrom420Pixels)
{
    WorkbenchEntrySelectorCard card;
    card.setState(WorkbenchEntrySelectorState::forFlow(
        WorkbenchFlow::fromPlatform(QStringLiteral("Shopee"), Json::object()), false, std::nullopt));
    card.show();
    struct Case {
        int width;
        bool sideBySide;
    };
    // 420 and 419 are the two sides of the switch. 421 comes after the stacked 300, so the same
    // card also has to go back to one row when it grows.
    for (const Case &c : {Case{600, true}, Case{420, true}, Case{419, false}, Case{300, false}, Case{421, true}}) {
        SCOPED_TRACE(c.width);
        card.resize(c.width, 320);
        // Layout changes can be waiting in the event queue, and the geometries read below are only
        // current once those are handled.
        QApplication::processEvents();
        // A layout's minimum size can keep a window wider than asked. The 300 case would then test
        // some other width, so the test stops here.
        ASSERT_EQ(card.width(), c.width);
        EXPECT_EQ(card.isSideBySide(), c.sideBySide);
        const QRect login = card.loginButton()->geometry();
        const QRect signup = card.signupButton()->geometry();
        if (c.sideBySide) {
            EXPECT_EQ(login.top(), signup.top());
            // QRect::right() is the last pixel inside the rectangle: a button at 0 that is 100
            // wide ends at 99. Strictly less therefore means no overlap. The same holds for
            // bottom() in the stacked case.
            EXPECT_LT(login.right(), signup.left());
        } else {
            EXPECT_GT(signup.top(), login.bottom());
            EXPECT_EQ(login.width(), signup.width());
            // Full width: as wide as the description above them.
            EXPECT_EQ(login.width(), card.descriptionLabel()->width());
        }
    }
}

TEST_F(WorkbenchCards, WaitingPromptAndHintShowPlainText)
{
    WorkbenchWaitingPromptCard prompt;
    const QString text = QStringLiteral("TikTok 已跳到登录页。脚本会继续自动填入邮箱密码；如果页面停在验证码或安全验证，处理完成后系统会自动继续。若长时间未继续，再点「继续执行」。");
    prompt.setText(text);
    EXPECT_EQ(prompt.text(), text);
    EXPECT_FALSE(prompt.iconLabel()->pixmap().isNull());
    EXPECT_GT(prompt.textLabel()->font().pixelSize(), QFont(AntTheme::font(AntFontSize::body)).pixelSize());

    WorkbenchBrowserHintCard hint;
    // A link as a step's text: it must come back unchanged and stay plain text, not become
    // something to click.
    const QString step = QStringLiteral("<a href='x'>填写店铺信息</a>");
    hint.setText(step);
    EXPECT_EQ(hint.text(), step);
    EXPECT_EQ(hint.textLabel()->textFormat(), Qt::PlainText);
}

TEST_F(WorkbenchCards, CredentialCardBadgeRowsAndEye)
{
    WorkbenchCredentialCard card;
    card.show();
    // The mode is written with a capital here and still has to give the login-only badge.
    card.setOptions(Json{{"registrationMode", "Login"}, {"registrationEmail", "shop@example.com"},
                         {"registrationPassword", "abc"}});
    EXPECT_EQ(card.headingLabel()->text(), QStringLiteral("本次开店账号"));
    EXPECT_EQ(card.badgeLabel()->text(), QStringLiteral("仅登录"));
    EXPECT_EQ(card.emailLabel()->text(), QStringLiteral("shop@example.com"));
    EXPECT_EQ(card.noteLabel()->text(),
              QStringLiteral("脚本会自动判断账号是否已注册：已注册则自动登录，未注册则自动创建账号。只有验证码或安全验证需要你处理。"));
    QStringList captions;
    for (QLabel *label : card.findChildren<QLabel *>())
        captions << label->text();
    EXPECT_TRUE(captions.contains(QStringLiteral("邮箱")));
    EXPECT_TRUE(captions.contains(QStringLiteral("密码")));

    struct Case {
        int length;
        int bullets;
    };
    // The mask follows the password's length only between 8 and 24 bullets: 3 characters show 8,
    // and 30 show 24, so very short or long passwords do not give their length away.
    for (const Case &c : {Case{3, 8}, Case{8, 8}, Case{30, 24}}) {
        SCOPED_TRACE(c.length);
        const QString password = QString(c.length, QLatin1Char('p'));
        // Only the password is passed. The email and badge fall back to their defaults, which
        // shows that new options replace the earlier ones instead of being merged into them.
        card.setOptions(Json{{"registrationPassword", password.toStdString()}});
        EXPECT_EQ(card.emailLabel()->text(), QStringLiteral("-"));
        EXPECT_EQ(card.badgeLabel()->text(), QStringLiteral("自动判断"));
        EXPECT_FALSE(card.isPasswordShown());
        EXPECT_EQ(card.passwordLabel()->text(), QString(c.bullets, QChar(0x2022)));
        ASSERT_TRUE(shown(card.eyeButton()));
        // The tooltip and accessible name tell what the next press does, not the current state, so
        // both change with every click.
        EXPECT_EQ(card.eyeButton()->toolTip(), QStringLiteral("显示密码"));
        EXPECT_EQ(accessibleName(card.eyeButton()), QStringLiteral("显示密码"));

        QTest::mouseClick(card.eyeButton(), Qt::LeftButton);
        EXPECT_TRUE(card.isPasswordShown());
        EXPECT_EQ(card.passwordLabel()->text(), password);
        EXPECT_EQ(card.eyeButton()->toolTip(), QStringLiteral("隐藏密码"));
        EXPECT_EQ(accessibleName(card.eyeButton()), QStringLiteral("隐藏密码"));

        QTest::mouseClick(card.eyeButton(), Qt::LeftButton);
        EXPECT_FALSE(card.isPasswordShown());
        EXPECT_EQ(card.passwordLabel()->text(), QString(c.bullets, QChar(0x2022)));
        // Left revealed on purpose: the next setOptions, in the following case or after the loop,
        // has to mask the password again.
        card.setPasswordShown(true);
    }

    // Without a password there is nothing to reveal, and a later password starts masked.
    card.setOptions(Json{{"registrationMode", "register"}, {"registrationEmail", "a@b.c"}});
    EXPECT_EQ(card.badgeLabel()->text(), QStringLiteral("仅注册"));
    EXPECT_EQ(card.passwordLabel()->text(), QStringLiteral("-"));
    EXPECT_FALSE(shown(card.eyeButton()));
    card.setOptions(Json{{"registrationPassword", "secret-123"}});
    // Ten characters lie between the two limits, so the mask has exactly ten bullets.
    EXPECT_EQ(card.passwordLabel()->text(), QString(10, QChar(0x2022)));
}

TEST_F(WorkbenchCards, WarehouseChipsSelectionBusyAndNote)
{
    WorkbenchWarehouseSelectorCard card;
    card.show();
    EXPECT_EQ(card.title(), QStringLiteral("选择发货云仓"));
    EXPECT_EQ(card.unifiedChip()->text(), QStringLiteral("统一云仓"));
    EXPECT_EQ(card.localChip()->text(), QStringLiteral("本地云仓"));
    EXPECT_EQ(accessibleName(card.localChip()), QStringLiteral("本地云仓"));
    EXPECT_EQ(card.noteLabel()->text(), QStringLiteral("请先选择云仓，再选择登录或注册。"));

    struct Case {
        QString mode;
        bool busy;
        bool unifiedEnabled, localEnabled, unifiedSelected, localSelected, note;
    };
    // The choice goes one way: with "unified" selected both chips stay enabled, with "local"
    // selected neither does. Busy disables both but keeps the selection, and the note shows as
    // long as no mode is set, busy or not.
    const Case cases[] = {
        {QString(), false, true, true, false, false, true},
        {QString(), true, false, false, false, false, true},
        {QStringLiteral("unified"), false, false, true, true, false, false},
        {QStringLiteral("local"), false, true, false, false, true, false},
        {QStringLiteral("local"), true, false, false, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.mode + (c.busy ? " busy" : "")).toStdString());
        // One card goes through all rows, so each state also has to clear what the row before it
        // left.
        card.setState(c.mode, c.busy);
        EXPECT_EQ(card.unifiedChip()->isEnabled(), c.unifiedEnabled);
        EXPECT_EQ(card.localChip()->isEnabled(), c.localEnabled);
        EXPECT_EQ(card.unifiedChip()->isChecked(), c.unifiedSelected);
        EXPECT_EQ(card.localChip()->isChecked(), c.localSelected);
        EXPECT_EQ(card.unifiedChip()->type() == AntButtonType::primary, c.unifiedSelected);
        EXPECT_EQ(shown(card.noteLabel()), c.note);
    }

    // Connected before setState, so the single report expected below also proves that selecting a
    // chip from code is not reported as a choice.
    QSignalSpy chosen(&card, &WorkbenchWarehouseSelectorCard::warehouseModeChosen);
    // The one state in the table where a selected chip is still enabled, so the first click
    // reaches it and has to be ignored because it changes nothing.
    card.setState(QStringLiteral("unified"), false);
    QTest::mouseClick(card.unifiedChip(), Qt::LeftButton); // the selected one: nothing
    QTest::mouseClick(card.localChip(), Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("local"));
}
