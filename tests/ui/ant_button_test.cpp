#include "ant_test_support.h"

#include "components/ant_button.h"

#include <QAccessible>
#include <QPointer>
#include <QTest>

namespace {

struct Fixture {
    QWidget *host;
    AntButton *button;
};

// A button at its preferred size on the page background, shown.
Fixture shownButton(AntButton *button)
{
    button->resize(button->sizeHint());
    QWidget *host = pageHost(button, button->sizeHint() + QSize(20, 20));
    button->move(10, 10);
    host->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(host));
    return {host, button};
}

QImage hostImage(const Fixture &f) { return snapshot(*f.host); }

// A point inside the button's padding, left of any content.
QPoint fillPoint(const AntButton *button) { return button->geometry().topLeft() + QPoint(3, button->height() / 2); }

QColor themeColor(AntColor role) { return AntTheme::color(role); }

} // namespace

class AntButtonTest : public ThemedTest {};

TEST_F(AntButtonTest, TypesPaintTheirFillBorderAndLabelFromTheTheme)
{
    struct Case {
        AntButtonType type;
        AntColor fill;   // what shows inside the padding (page background for see-through types)
        AntColor border; // what the top edge shows
        AntColor label;
    };
    const Case cases[] = {
        {AntButtonType::primary, AntColor::buttonPrimaryFill, AntColor::buttonPrimaryFill,
         AntColor::buttonPrimaryLabel},
        {AntButtonType::default_, AntColor::pageBackground, AntColor::buttonOutlinedBorder,
         AntColor::buttonOutlinedLabel},
        {AntButtonType::dashed, AntColor::pageBackground, AntColor::buttonOutlinedBorder,
         AntColor::buttonOutlinedLabel},
        {AntButtonType::text, AntColor::pageBackground, AntColor::pageBackground, AntColor::buttonTextLabel},
        {AntButtonType::link, AntColor::pageBackground, AntColor::pageBackground, AntColor::buttonLinkLabel},
    };
    for (ThemeModeType mode : {ThemeModeType::light, ThemeModeType::dark}) {
        AntTheme::apply(*qApp, mode);
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " theme " << int(mode));
            Fixture f = shownButton(new AntButton(QStringLiteral("确定提交"), [] {}, c.type));
            const QImage image = hostImage(f);
            EXPECT_TRUE(colorIs(image.pixelColor(fillPoint(f.button)), themeColor(c.fill)));
            const QPoint topEdge = f.button->geometry().topLeft() + QPoint(f.button->width() / 2, 0);
            EXPECT_TRUE(colorIs(image.pixelColor(topEdge), themeColor(c.border)));
            const QRect label = f.button->contentRects().label.translated(f.button->pos());
            EXPECT_TRUE(anyPixel(image, label, themeColor(c.label)));
            delete f.host;
        }
    }
}

TEST_F(AntButtonTest, DarkLinkKeepsTheBrandBlue)
{
    AntTheme::apply(*qApp, ThemeModeType::dark);
    Fixture f = shownButton(new AntButton(QStringLiteral("没有账号？立即申请"), [] {}, AntButtonType::link));
    const QRect label = f.button->contentRects().label.translated(f.button->pos());
    const QImage image = hostImage(f);
    EXPECT_TRUE(anyPixel(image, label, QColor(0x16, 0x77, 0xFF)));
    EXPECT_FALSE(anyPixel(image, label, AntTheme::color(AntColor::primary), 2));
    delete f.host;
}

TEST_F(AntButtonTest, DashedWrapsItsLabelRowInTheFixedGreyBorder)
{
    for (ThemeModeType mode : {ThemeModeType::light, ThemeModeType::dark}) {
        AntTheme::apply(*qApp, mode);
        Fixture f = shownButton(new AntButton(QStringLiteral("上传"), [] {}, AntButtonType::dashed));
        const AntButton::ContentRects rects = f.button->contentRects();
        const QImage image = hostImage(f);
        // The inner box sits just outside the label, between it and the outer border.
        const QPoint left = f.button->pos() + QPoint(rects.label.left() - 4, rects.label.center().y());
        EXPECT_TRUE(colorIs(image.pixelColor(left), QColor(0xD9, 0xD9, 0xD9))) << int(mode);
        delete f.host;
    }
}

TEST_F(AntButtonTest, DisabledLookComesFromTheTable)
{
    struct Case {
        AntButtonType type;
        AntColor fill;
        AntColor label;
    };
    const Case cases[] = {
        {AntButtonType::primary, AntColor::buttonPrimaryDisabledFill, AntColor::buttonPrimaryLabel},
        {AntButtonType::default_, AntColor::buttonDisabledFill, AntColor::buttonDisabledLabel},
        {AntButtonType::link, AntColor::pageBackground, AntColor::buttonDisabledLabel},
    };
    for (ThemeModeType mode : {ThemeModeType::light, ThemeModeType::dark}) {
        AntTheme::apply(*qApp, mode);
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " theme " << int(mode));
            // No action: the button is inert and looks it.
            Fixture f = shownButton(new AntButton(QStringLiteral("下一步"), {}, c.type));
            EXPECT_FALSE(f.button->isInteractive());
            const QImage image = hostImage(f);
            const QColor behind = AntTheme::color(AntColor::pageBackground);
            EXPECT_TRUE(colorIs(image.pixelColor(fillPoint(f.button)), composite(themeColor(c.fill), behind)));
            const QRect label = f.button->contentRects().label.translated(f.button->pos());
            EXPECT_TRUE(anyPixel(image, label, composite(themeColor(c.label), composite(themeColor(c.fill), behind))));
            delete f.host;
        }
    }
}

TEST_F(AntButtonTest, LoadingIgnoresPressesKeepsSizeAndLabelAndSpinsInWhite)
{
    for (bool withIcon : {false, true}) {
        SCOPED_TRACE(withIcon ? "with icon" : "without icon");
        int pressed = 0;
        auto *button = new AntButton(QStringLiteral("进入工作台"), [&] { ++pressed; }, AntButtonType::primary,
                                     AntButtonSize::middle, withIcon ? checkIcon() : QIcon());
        Fixture f = shownButton(button);
        const QSize before = button->sizeHint();

        button->setLoading(true);
        EXPECT_EQ(button->sizeHint(), before);
        EXPECT_FALSE(button->isInteractive());
        QTest::mouseClick(button, Qt::LeftButton);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        button->click();
        QAccessible::queryAccessibleInterface(button)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        EXPECT_EQ(pressed, 0);

        QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(button);
        EXPECT_EQ(spoken->text(QAccessible::Name), QStringLiteral("进入工作台"));
        EXPECT_TRUE(spoken->state().disabled);
        EXPECT_TRUE(spoken->state().busy);

        // The spinner is white on the button and stands where the icon would, before the label.
        const AntButton::ContentRects rects = button->contentRects();
        ASSERT_TRUE(rects.marker.isValid());
        ASSERT_TRUE(rects.label.isValid());
        EXPECT_EQ(rects.label.left() - rects.marker.right() - 1, 8);
        // The whole label, not an ellipsis, even where the spinner is an addition.
        EXPECT_EQ(rects.label.width(), QFontMetrics(button->font()).horizontalAdvance(QStringLiteral("进入工作台")));
        EXPECT_GE(rects.marker.left(), 4);
        const QImage image = snapshot(*button);
        EXPECT_TRUE(anyPixel(image, rects.marker, Qt::white, 10));
        EXPECT_TRUE(anyPixel(image, rects.label, Qt::white, 10)); // the label is still there

        button->setLoading(false);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(pressed, 1);
        EXPECT_EQ(button->sizeHint(), before);
        delete f.host;
    }
}

TEST_F(AntButtonTest, ScreenDisablingOutlastsLoading)
{
    // A screen disables its buttons while busy; a loading flag ending must not re-enable them.
    int pressed = 0;
    Fixture f = shownButton(new AntButton(QStringLiteral("保存"), [&] { ++pressed; }, AntButtonType::default_));
    f.button->setEnabled(false);
    f.button->setLoading(true);
    f.button->setLoading(false);
    EXPECT_FALSE(f.button->isInteractive());
    QTest::mouseClick(f.button, Qt::LeftButton);
    EXPECT_EQ(pressed, 0);

    f.button->setEnabled(true);
    QTest::mouseClick(f.button, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
    delete f.host;
}

TEST_F(AntButtonTest, ActionCanBeGivenLaterAndOnePressRunsItOnce)
{
    int pressed = 0;
    Fixture f = shownButton(new AntButton(QStringLiteral("刷新同步"), {}, AntButtonType::default_));
    QTest::mouseClick(f.button, Qt::LeftButton);
    EXPECT_EQ(pressed, 0);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(f.button)->state().disabled);

    f.button->setOnPressed([&] { ++pressed; });
    QTest::mouseClick(f.button, Qt::LeftButton);
    f.button->setFocus();
    QTest::keyClick(f.button, Qt::Key_Space);
    EXPECT_EQ(pressed, 2);
    delete f.host;
}

TEST_F(AntButtonTest, AnActionMayCloseTheScreenThatHoldsTheButton)
{
    auto *host = new QWidget;
    QPointer<QWidget> watch(host);
    auto *button = new AntButton(QStringLiteral("返回主页"), [host] { delete host; }, AntButtonType::primary,
                                 AntButtonSize::middle, {}, false, host);
    button->resize(button->sizeHint());
    host->show();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(watch.isNull());
}

TEST_F(AntButtonTest, SizesSetPaddingIconAndTypeSize)
{
    struct Case {
        AntButtonSize size;
        int paddingX;
        int paddingY;
        int icon;
        int font;
    };
    const Case cases[] = {
        {AntButtonSize::small, 8, 4, 14, 12},
        {AntButtonSize::middle, 16, 8, 16, 14},
        {AntButtonSize::large, 24, 12, 18, 16},
    };
    int previousHeight = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.size));
        AntButton plain(QStringLiteral("保存"), [] {}, AntButtonType::default_, c.size);
        AntButton withIcon(QStringLiteral("保存"), [] {}, AntButtonType::default_, c.size, checkIcon());
        EXPECT_EQ(plain.font().pixelSize(), c.font);
        EXPECT_EQ(plain.font().family(), QStringLiteral("NotoSansSC"));
        EXPECT_EQ(withIcon.sizeHint().width() - plain.sizeHint().width(), c.icon + 8);
        EXPECT_EQ(plain.sizeHint().height(), std::max(QFontMetrics(plain.font()).height(), c.icon) + 2 * c.paddingY);
        EXPECT_GT(plain.sizeHint().height(), previousHeight);
        previousHeight = plain.sizeHint().height();

        // At its preferred size the content fills the box inside the padding exactly.
        withIcon.resize(withIcon.sizeHint());
        const AntButton::ContentRects rects = withIcon.contentRects();
        EXPECT_EQ(rects.marker.left(), c.paddingX);
        EXPECT_EQ(rects.marker.size(), QSize(c.icon, c.icon));
        EXPECT_EQ(withIcon.width() - 1 - rects.label.right(), c.paddingX);
    }
}

TEST_F(AntButtonTest, IconIsTintedWithTheLabelColour)
{
    AntTheme::apply(*qApp, ThemeModeType::dark);
    Fixture f = shownButton(new AntButton(QStringLiteral("保存"), [] {}, AntButtonType::default_,
                                          AntButtonSize::large, checkIcon()));
    const QRect marker = f.button->contentRects().marker.translated(f.button->pos());
    const QImage image = hostImage(f);
    EXPECT_TRUE(anyPixel(image, marker, AntTheme::color(AntColor::buttonOutlinedLabel), 8));
    EXPECT_FALSE(anyPixel(image, marker, Qt::black, 8));
    delete f.host;
}

TEST_F(AntButtonTest, IconOnlyButtonIsNamedByItsTooltip)
{
    AntButton button(QString(), [] {}, AntButtonType::text, AntButtonSize::middle, checkIcon());
    button.setToolTip(QStringLiteral("退出登录"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&button)->text(QAccessible::Name), QStringLiteral("退出登录"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&button)->role(), QAccessible::Button);
    // Square, and no wider than the icon with its padding.
    EXPECT_EQ(button.sizeHint().width(), button.sizeHint().height());
}
