/*
 * Checks themed widgets by showing them in real windows, switching the application theme
 * underneath them and reading pixels back from a snapshot. The theme is global state, so expected
 * colours are looked up after the switch and the widgets are not rebuilt in between. The shadow
 * tests work without widgets: they paint into images and compare alpha or colour pixel by pixel.
 * The remaining tests send mouse events, resize windows and replace content to pin down geometry,
 * callbacks and ownership. Widgets have to be exposed before a test relies on their layout or
 * takes a snapshot.
 */
#include "ant_test_support.h"

#include "components/ant_button.h"
#include "components/ant_card.h"
#include "components/ant_check_box.h"
#include "components/dotted_border.h"
#include "components/main_dashboard_view.h"
#include "components/onboarding/flow_page_shell.h"
#include "components/onboarding/section_card.h"
#include "pages/wizard_page.h"
#include "utils/ant_paint.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>

#include <optional>

namespace {

// The widget has no parent, so the layout or component that receives it has to take it over;
// nothing here deletes it. Only the height gets a minimum, which leaves the width to the receiver.
QWidget *filler(int height, const QString &name = {})
{
    auto *w = new QWidget;
    w->setObjectName(name);
    w->setMinimumHeight(height);
    return w;
}

// Delivers the event synchronously, so its effect can be checked on the next line. `buttons` is
// the state after the event, which is why a release passes NoButton. A move names no causing
// button, as Qt does for real moves, and carries the held button in `buttons` alone.
void sendMouse(QWidget *target, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), target->mapToGlobal(QPointF(pos)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

class ThemeSwitch : public ThemedTest {};

TEST_F(ThemeSwitch, OpenCardsRecolourWhileTheFixedBorderStaysGrey)
{
    // One screen's worth of components, created in the light theme and never rebuilt.
    QWidget window;
    window.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&window);
    auto *card = new AntCard(QStringLiteral("一、主体资质信息"), filler(40));
    auto *section = new SectionCard(QStringLiteral("营业执照"), new QLabel(QStringLiteral("必传材料")), filler(40));
    auto *boxed = new DottedBorder(filler(30));
    layout->addWidget(card);
    layout->addWidget(section);
    layout->addWidget(boxed);
    window.resize(400, 420);
    window.show();
    // Before exposure the layout may not have placed the children, and the sample points below are
    // computed from their geometry.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Maps a point 30 px right and 80 px down from the card's own rectangle into window
    // coordinates. It starts from cardRect() and not from the widget's corner, because the two
    // need not coincide.
    auto cardFill = [&](const QImage &image) {
        return image.pixelColor(card->mapTo(&window, card->cardRect().topLeft() + QPoint(30, 80)));
    };
    // Samples 6 px above the bottom edge at mid-width, away from the title at the top and from the
    // border itself.
    auto sectionFill = [&](const QImage &image) {
        return image.pixelColor(section->mapTo(&window, QPoint(section->width() / 2, section->height() - 6)));
    };
    // Row 0 is the outermost row of pixels, so this reads the border line and not the fill inside
    // it.
    auto boxedEdge = [&](const QImage &image) {
        return image.pixelColor(boxed->mapTo(&window, QPoint(boxed->width() / 2, 0)));
    };
    // Finds the label by its exact text. When none matches, the invalid QColor differs from the
    // theme's colour and the comparison fails instead of passing unnoticed.
    auto titleColor = [](QWidget *owner, const QString &text) {
        for (QLabel *label : owner->findChildren<QLabel *>())
            if (label->text() == text)
                return label->palette().color(QPalette::WindowText);
        return QColor();
    };

    // Dark comes first because the widgets were built in light: both passes are then real
    // switches, and the second proves that the way back works too.
    for (AntBrightness b : {AntBrightness::dark, AntBrightness::light}) {
        SCOPED_TRACE(brightnessName(b));
        AntTheme::apply(*qApp, b == AntBrightness::dark ? ThemeModeType::dark : ThemeModeType::light);
        const AntPalette &t = AntTheme::current();
        const QImage image = snapshot(window);
        const QColor page = t[AntColor::pageBackground];
        EXPECT_TRUE(colorIs(cardFill(image), t[AntColor::cardBackground]));
        // The section's fill is compared after blending it over the page colour, since a
        // translucent fill reaches the snapshot already mixed with what lies behind it.
        EXPECT_TRUE(colorIs(sectionFill(image), composite(t[AntColor::sectionCardBackground], page)));
        // The same literal is expected in both passes, so a border that took its colour from the
        // theme would fail in at least one of them.
        EXPECT_TRUE(colorIs(boxedEdge(image), QColor(0xD9, 0xD9, 0xD9)));
        EXPECT_EQ(titleColor(card, QStringLiteral("一、主体资质信息")), t[AntColor::cardTitle]);
        EXPECT_EQ(titleColor(section, QStringLiteral("营业执照")), t[AntColor::sectionCardTitle]);
    }
}

// The tick is painted by the box itself (the sheet has no image for it): it must show exactly when
// the box is checked, in the colour of the state, on the sheet's fill, in both themes.
TEST_F(ThemeSwitch, CheckBoxTickFollowsItsStateAndTheme)
{
    // One state of the box with the colours it must show. `tick` and `fill` name theme entries and
    // not colours, so the same rows serve both themes.
    struct Case {
        Qt::CheckState state;
        bool enabled;
        std::optional<AntColor> tick; // none: the box's own fill shows through
        AntColor fill;
    };
    const Case cases[] = {
        {Qt::Unchecked, true, std::nullopt, AntColor::inputFill},
        {Qt::Checked, true, AntColor::onPrimary, AntColor::brand},
        {Qt::Checked, false, AntColor::textDisabled, AntColor::fillDisabled},
        {Qt::Unchecked, false, std::nullopt, AntColor::fillDisabled},
    };
    for (const ThemeModeType mode : {ThemeModeType::light, ThemeModeType::dark}) {
        AntTheme::apply(*qApp, mode);
        for (const Case &c : cases) {
            // A new window for each row keeps the state of the previous row out of the picture.
            // The theme is already set here, so this test covers boxes created under a theme, not
            // switched while open.
            QWidget window;
            auto *layout = new QVBoxLayout(&window);
            auto *box = new AntCheckBox(QStringLiteral("记住密码"));
            layout->addWidget(box);
            box->setCheckState(c.state);
            box->setEnabled(c.enabled);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            // The style needs the widget's state and rectangle to say where the indicator lies.
            // The result is in the box's coordinates: it is shrunk by 1 px per side to drop the
            // border, then moved into window coordinates to match the snapshot.
            QStyleOptionButton option;
            option.initFrom(box);
            const QRectF inner = QRectF(box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box))
                                     .adjusted(1, 1, -1, -1)
                                     .translated(box->mapTo(&window, QPoint(0, 0)));
            // Tick positions are given on a 16-unit grid, so they scale with the indicator. With
            // an inner width of 16 px a unit is 1 px; with 32 px it is 2 px, and the offset (6.5,
            // 11.2) becomes (13, 22.4).
            const qreal unit = inner.width() / 16.0;
            const QImage image = snapshot(window);
            const QPoint corner = (inner.topLeft() + QPointF(6.5, 11.2) * unit).toPoint();
            // At (3, 3) this lies outside the stroke area, which starts at (6, 4.5), so it must
            // show the fill whether the box is ticked or not.
            const QPoint clear = (inner.topLeft() + QPointF(3, 3) * unit).toPoint();
            const QString where = QStringLiteral("%1, state %2, enabled %3")
                                      .arg(QLatin1String(brightnessName(AntTheme::brightness())))
                                      .arg(int(c.state))
                                      .arg(c.enabled);
            EXPECT_TRUE(colorIs(image.pixelColor(clear), AntTheme::color(c.fill), 8)) << where.toStdString();
            if (c.tick) {
                // The stroke is under 2 px wide: some pixel along it is fully covered.
                const QRect stroke = QRectF(inner.topLeft() + QPointF(6, 4.5) * unit, QSizeF(7, 7) * unit).toAlignedRect();
                EXPECT_TRUE(anyPixel(image, stroke, AntTheme::color(*c.tick), 12)) << where.toStdString();
            } else {
                // Without a tick, the spot that the tick would cover must show the same fill as
                // the clear corner.
                EXPECT_TRUE(colorIs(image.pixelColor(corner), AntTheme::color(c.fill), 8)) << where.toStdString();
            }
            // Ties the reported colour to the painted result: zero alpha stands for no tick,
            // whatever the other channels hold.
            EXPECT_EQ(box->tickColor().alpha() != 0, c.tick.has_value()) << where.toStdString();
        }
    }
}

TEST_F(ThemeSwitch, CardCastsItsShadowInBothThemes)
{
    QWidget window;
    window.setAutoFillBackground(true);
    auto *card = new AntCard(QStringLiteral("操作区"), filler(60), &window);
    window.resize(300, 200);
    // Placed by hand without a layout: 260 x 160 at (20, 20) in a 300 x 200 window leaves 20 px of
    // page on each side for the shadow to fall on.
    card->setGeometry(20, 20, 260, 160);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Just below the card's bottom edge, where only the shadow can darken the page.
    const QPoint below = card->mapTo(&window, QPoint(card->cardRect().center().x(), card->cardRect().bottom() + 2));
    for (AntBrightness b : {AntBrightness::light, AntBrightness::dark}) {
        SCOPED_TRACE(brightnessName(b));
        AntTheme::apply(*qApp, b == AntBrightness::dark ? ThemeModeType::dark : ThemeModeType::light);
        const QColor page = AntTheme::color(AntColor::pageBackground);
        const QColor shaded = snapshot(window).pixelColor(below);
        // The strict comparison fails if no shadow is painted at all. The lower bound after it
        // leaves one level for rounding: a page lightness of 200 allows 200 * 0.92 - 1 = 183 and
        // no less.
        EXPECT_LT(shaded.lightness(), page.lightness());
        // Black at 8 % at most: the dark page darkens by a few levels, not to black.
        EXPECT_GE(shaded.lightness(), page.lightness() * 0.92 - 1);
    }
}

// Shadows are blurred on a small box and stretched; what gets painted must be the full blur,
// pixel for pixel, for cards and boxes of every shape: tiny, thin, wide, large corners.
TEST(ShadowMask, PaintedShadowIsTheFullBlur)
{
    struct Case {
        QSize box;
        int radius;
        int blur;
    };
    const Case cases[] = {{{420, 460}, 4, 8}, {{420, 460}, 4, 2}, {{12, 9}, 4, 8},   {{300, 3}, 1, 8},
                          {{3, 300}, 0, 8},   {{600, 80}, 22, 8}, {{81, 81}, 22, 17}, {{1000, 700}, 4, 1}};
    // Where the mask's top left corner goes on the canvas. The canvas is larger by twice this on
    // both axes, so paint that spills past the mask lands on pixels that are checked too.
    const QPoint at(40, 30);
    for (const Case &c : cases) {
        const QImage full = AntPaint::fullShadowMask(c.box, c.radius, c.blur);
        // How far the blur reaches beyond the box on one side; a mask 452 px wide for a 420 px box
        // would give 16. It is taken from the width but also used vertically, so the mask must
        // have equal margins on both axes.
        const int pad = (full.width() - c.box.width()) / 2;
        QImage canvas(full.width() + 2 * at.x(), full.height() + 2 * at.y(), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            // The inner block ends the painter before the canvas is read. The box starts `pad`
            // inside the mask's origin and the shadow has no offset, so painted and expected
            // pixels line up one to one.
            QPainter painter(&canvas);
            AntPaint::drawShadow(painter, QRectF(at + QPoint(pad, pad), c.box), c.radius,
                                 AntShadow{QColor(20, 30, 40), QPointF(0, 0), qreal(c.blur)});
        }
        int worst = 0;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                const QPoint inMask = QPoint(x, y) - at;
                // Outside the mask the expected alpha is 0, so a shadow that is stretched too far
                // counts as an error just as a wrong blur does.
                const int expected = full.rect().contains(inMask) ? qAlpha(full.pixel(inMask)) : 0;
                worst = std::max(worst, std::abs(qAlpha(canvas.pixel(x, y)) - expected));
            }
        }
        // The rasteriser may round a thin box's anti-aliased edge one step differently.
        EXPECT_LE(worst, 1) << c.box.width() << "x" << c.box.height() << " radius " << c.radius << " blur " << c.blur;
        // And it is a shadow: solid inside, faded to nothing at the mask's edge.
        EXPECT_GT(qAlpha(full.pixel(full.width() / 2, full.height() / 2)), 0);
        EXPECT_EQ(qAlpha(full.pixel(0, 0)), 0) << "clipped blur, blur " << c.blur;
    }
}

// A card leaves out the middle of its shadow, under its own opaque fill: what shows must not
// change by a single pixel, for boxes of every shape, offsets either way and either theme's shadow.
TEST(ShadowMask, LeavingOutTheCoveredMiddleChangesNoPixel)
{
    struct Case {
        QSize box;
        int radius;
        AntShadow shadow;
    };
    const QColor light = QColor::fromRgbF(0, 0, 0, 0.08f);
    const QColor dark = QColor::fromRgbF(0, 0, 0, 0.45f);
    const Case cases[] = {
        {{404, 446}, 8, {light, QPointF(0, 2), 8}}, {{404, 446}, 8, {dark, QPointF(0, 2), 8}},
        {{12, 9}, 4, {dark, QPointF(0, 2), 8}},     {{300, 3}, 1, {dark, QPointF(0, 1), 2}},
        {{81, 81}, 22, {dark, QPointF(3, -1), 17}}, {{1000, 700}, 4, {light, QPointF(-2, 4), 1}},
    };
    for (const Case &c : cases) {
        // The canvas is 120 px wider and 100 px higher than the box, which leaves 60 px at the
        // sides and 50 px above and below for blur and offset.
        const QRectF box(QPointF(60, 50), c.box);
        // Both variants share this code and differ only in `covered`. The opaque box has to be
        // painted after the shadow, because it is what hides the omitted middle.
        auto paint = [&](AntPaint::ShadowUnder covered) {
            QImage canvas(c.box.width() + 120, c.box.height() + 100, QImage::Format_ARGB32_Premultiplied);
            canvas.fill(QColor(0xF5, 0xF2, 0xEC));
            QPainter painter(&canvas);
            painter.setRenderHint(QPainter::Antialiasing); // as the card paints
            AntPaint::drawShadow(painter, box, c.radius, c.shadow, covered);
            AntPaint::drawBox(painter, box, c.radius, Qt::white, QColor(0xF0, 0xF0, 0xF0));
            return canvas;
        };
        const QImage whole = paint(AntPaint::ShadowUnder::nothing);
        const QImage cut = paint(AntPaint::ShadowUnder::opaqueBox);
        // Counts pixels by adding the comparison as 0 or 1. Whole pixels are compared, so a change
        // in colour counts as much as one in alpha.
        int differing = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x)
                differing += whole.pixel(x, y) != cut.pixel(x, y);
        EXPECT_EQ(differing, 0) << c.box.width() << "x" << c.box.height() << " radius " << c.radius << " blur "
                                << c.shadow.blur;
    }
}

TEST_F(ThemeSwitch, PageFramesFollowTheTheme)
{
    struct Case {
        const char *what;
        // A factory, so that the page is created when its row runs and is not built together with
        // the table.
        std::function<QWidget *()> make;
        AntColor background;
    };
    const Case cases[] = {
        {"wizard page", [] { return new WizardPage; }, AntColor::pageBackground},
        {"dashboard", [] { return new MainDashboardView(AntColor::dashboardBackground); },
         AntColor::dashboardBackground},
    };
    for (const Case &c : cases) {
        std::unique_ptr<QWidget> page(c.make());
        page->resize(200, 100);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        // Ending on light returns the next row to the same starting theme, so its first switch to
        // dark is again a real change.
        for (ThemeModeType mode : {ThemeModeType::dark, ThemeModeType::light}) {
            AntTheme::apply(*qApp, mode);
            // (100, 50) is the middle of the 200 x 100 page, which holds no content here.
            // Tolerance 0 demands the exact theme colour.
            EXPECT_TRUE(colorIs(snapshot(*page).pixelColor(100, 50), AntTheme::color(c.background), 0))
                << c.what << " " << int(mode);
        }
    }
    // Guards the dashboard row: if both themes had the same colour there, a page that ignored the
    // switch would pass as well.
    EXPECT_NE(AntTheme::light()[AntColor::dashboardBackground], AntTheme::dark()[AntColor::dashboardBackground]);
}

// Counts the shell's two callbacks and builds shells that are shown and ready to sample. The
// callbacks capture the fixture, so a shell must not outlive its test; the tests hold it in a
// local unique_ptr.
class FlowPageShellTest : public ThemedTest {
protected:
    int drags = 0;
    int closes = 0;

    std::unique_ptr<FlowPageShell> makeShell(const QString &badge, QWidget *child = nullptr)
    {
        auto shell = std::make_unique<FlowPageShell>(
            QStringLiteral("商家工作台"), badge, child ? child : filler(300, QStringLiteral("card")),
            [this] { ++drags; }, [this] { ++closes; });
        shell->resize(720, 780);
        shell->show();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
        return shell;
    }
};

TEST_F(FlowPageShellTest, BlankBadgeLeavesOnlyTitleAndCloseButton)
{
    struct Case {
        QString badge;
        bool shown;
    };
    // A badge of spaces counts as blank, the same as a null string, so testing for emptiness
    // without trimming would not be enough.
    const Case cases[] = {{QStringLiteral("登录"), true}, {QString(), false}, {QStringLiteral("   "), false}};
    for (const Case &c : cases) {
        auto shell = makeShell(c.badge);
        EXPECT_EQ(shell->badgeLabel()->isVisible(), c.shown) << c.badge.toStdString();
        EXPECT_TRUE(shell->titleLabel()->isVisible());
        EXPECT_TRUE(shell->closeButton()->isVisible());
        // Nothing else on the bar can be pressed: no minimise or maximise.
        EXPECT_EQ(shell->windowBar()->findChildren<QAbstractButton *>().size(), 1);
        if (c.shown) {
            EXPECT_GT(shell->badgeLabel()->x(), shell->titleLabel()->geometry().right());
        }
    }
}

TEST_F(FlowPageShellTest, DraggingTheBarStartsOneWindowMoveAndCloseClosesOnce)
{
    auto shell = makeShell(QStringLiteral("登录"));
    QWidget *bar = shell->windowBar();
    EXPECT_EQ(bar->height(), 46);

    // A press and release in place is no drag.
    sendMouse(bar, QEvent::MouseButtonPress, QPoint(200, 20), Qt::LeftButton);
    // The counter is checked after the release, so a drag begun by the press itself would show up
    // here as 1.
    sendMouse(bar, QEvent::MouseButtonRelease, QPoint(200, 20), Qt::NoButton);
    EXPECT_EQ(drags, 0);

    // Moving after the press starts exactly one drag, however far it goes.
    sendMouse(bar, QEvent::MouseButtonPress, QPoint(200, 20), Qt::LeftButton);
    sendMouse(bar, QEvent::MouseMove, QPoint(230, 22), Qt::LeftButton);
    // The pointer has moved 30 px at the first event and 60 px at this one, with the button still
    // down. This second move must not call back again.
    sendMouse(bar, QEvent::MouseMove, QPoint(260, 25), Qt::LeftButton);
    sendMouse(bar, QEvent::MouseButtonRelease, QPoint(260, 25), Qt::NoButton);
    EXPECT_EQ(drags, 1);

    // Moving with no button held (hovering) is no drag.
    sendMouse(bar, QEvent::MouseMove, QPoint(300, 25), Qt::NoButton);
    EXPECT_EQ(drags, 1);

    // Pressing on the title starts a drag too: the whole bar is a handle.
    QLabel *title = shell->titleLabel();
    // The events go to the label, not to the bar, so this covers presses that arrive at a child of
    // the bar.
    sendMouse(title, QEvent::MouseButtonPress, QPoint(2, 5), Qt::LeftButton);
    sendMouse(title, QEvent::MouseMove, QPoint(40, 5), Qt::LeftButton);
    sendMouse(title, QEvent::MouseButtonRelease, QPoint(40, 5), Qt::NoButton);
    EXPECT_EQ(drags, 2);

    QTest::mouseClick(shell->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    // Still 2: the click on the close button must not be taken for a drag of the bar it sits on.
    EXPECT_EQ(drags, 2);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(shell->closeButton())->text(QAccessible::Name),
              QStringLiteral("关闭"));
    EXPECT_EQ(shell->closeButton()->size(), QSize(28, 28));
}

TEST_F(FlowPageShellTest, ChildIsAFixedColumnAtTheTopCentreAndScrollsWhenLow)
{
    auto shell = makeShell(QStringLiteral("登录"), filler(600, QStringLiteral("card")));
    QWidget *card = shell->child();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->width(), 420);
    const QPoint topLeft = card->mapTo(shell.get(), QPoint(0, 0));
    // 210 is half of the 420 px column. In the 720 px shell the centre is at 360, so the column
    // should start near x = 150, give or take 8 px.
    EXPECT_NEAR(topLeft.x() + 210, shell->width() / 2, 8);
    EXPECT_LT(topLeft.y(), 46 + 80);

    // Wider windows keep the column centred; lower ones scroll rather than squeeze it.
    shell->resize(1600, 400);
    // Gives the event loop time to lay out the resized window before positions are read.
    QTest::qWait(20);
    EXPECT_NEAR(card->mapTo(shell.get(), QPoint(0, 0)).x() + 210, 800, 8);
    EXPECT_EQ(card->width(), 420);
    // The child asks for 600 px and the window is 400 px high, so keeping the full height has to
    // leave the scroll bar a range above 0.
    EXPECT_GE(card->height(), 600);
    EXPECT_GT(shell->scrollArea()->verticalScrollBar()->maximum(), 0);
}

TEST_F(FlowPageShellTest, TheFrameKeepsItsWarmLookInTheDarkTheme)
{
    auto shell = makeShell(QStringLiteral("登录"));
    const QImage lightImage = snapshot(*shell);
    AntTheme::apply(*qApp, ThemeModeType::dark);
    const QImage darkImage = snapshot(*shell);
    // Below the 46 px bar and at the far left, clear of the centred column, so this reads the
    // frame's own background.
    const QPoint corner(3, 60);
    EXPECT_TRUE(colorIs(darkImage.pixelColor(corner), QColor(0xF8, 0xF5, 0xEF), 4));
    EXPECT_EQ(lightImage.pixelColor(corner), darkImage.pixelColor(corner));
    // The bottom line of the bar.
    EXPECT_TRUE(colorIs(darkImage.pixelColor(200, 45), QColor(0xF0, 0xF0, 0xF0)));
    EXPECT_TRUE(anyPixel(darkImage, shell->titleLabel()->geometry(), AntTheme::color(AntColor::windowBarTitle), 10));
}

class WizardPageTest : public ThemedTest {};

TEST_F(WizardPageTest, BodyIsTheOnlyContentAndReplacingItRetiresTheOld)
{
    WizardPage page;
    page.resize(800, 600);
    // QPointer turns null when the widget is destroyed, which lets the test observe the deletion
    // without touching freed memory.
    QPointer<QWidget> first = filler(10, QStringLiteral("first"));
    page.setBody(first);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_EQ(first->geometry(), page.rect());

    auto *second = filler(10, QStringLiteral("second"));
    page.setBody(second);
    // Right after the swap the old body may be gone or merely hidden. The null test has to come
    // first, since isVisible() cannot be called on a deleted widget.
    EXPECT_TRUE(first.isNull() || !first->isVisible());
    // Deletion may be deferred to the event loop, so the wait keeps events running for up to a
    // second until it happens.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 1000));
    QTest::qWait(10);
    EXPECT_EQ(page.body(), second);
    EXPECT_EQ(second->geometry(), page.rect());
}

TEST_F(WizardPageTest, CompletionActionRunsOnceAndOutlivesThePage)
{
    auto *page = new WizardPage;
    int completions = 0;
    // The screen flow replaces (deletes) the page from inside its completion action.
    page->setCompletionAction([&] {
        ++completions;
        delete page;
    });
    // This copy lives outside the page and so survives its deletion. The second call through it
    // must not reach the lambda again, or the page would be deleted twice.
    std::function<void()> done = page->completionAction();
    done();
    EXPECT_EQ(completions, 1);
    done(); // the form may still hold the action; the page is gone, so nothing happens
    EXPECT_EQ(completions, 1);
}

class MainDashboardViewTest : public ThemedTest {};

TEST_F(MainDashboardViewTest, ContentAvoidsOnlyTheSideInsets)
{
    auto *content = filler(10);
    MainDashboardView view(AntColor::dashboardBackground, content);
    view.resize(1000, 600);
    view.setSystemInsets(QMargins(12, 30, 18, 40));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Left 12 and right 18 narrow the content to 970 px starting at x = 12. The top inset of 30
    // and the bottom one of 40 are ignored, so it keeps the full height of 600.
    EXPECT_EQ(content->geometry(), QRect(12, 0, 1000 - 12 - 18, 600));
    // The background still covers the whole view, insets included.
    const QImage image = snapshot(view);
    EXPECT_TRUE(colorIs(image.pixelColor(2, 2), AntTheme::color(AntColor::dashboardBackground), 0));
    // x = 995 lies in the right inset, which begins at 982, just as x = 2 above lies in the left
    // one, so neither pixel is covered by the content.
    EXPECT_TRUE(colorIs(image.pixelColor(995, 595), AntTheme::color(AntColor::dashboardBackground), 0));
}
