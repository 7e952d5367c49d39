/*
 * Turns a theme mode into colours and puts them on the whole application. Two palettes are built
 * once from the raw colours; qtPalette and styleSheet translate the chosen one into Qt's own
 * palette and a style sheet. apply does the set-up, resolves the mode to light or dark and hands
 * over to applyBrightness, which stores the brightness, installs both translations and emits
 * changed through the notifier. applyAnimated wraps apply, laying a fading picture of the old look
 * over each visible window. The current mode and brightness live in file-level variables without a
 * lock, and the widget work belongs on the GUI thread.
 */
#include "utils/ant_theme.h"

#include "utils/ant_accessibility.h"
#include "utils/font_loader.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStyleHints>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace {

// Raw colours: the only place where colour values are written down.
namespace raw {
// Values are 0xAARRGGBB, all opaque here; a translucent role is made with withAlpha. Equal values
// under two names, such as gray10 and grayDark4, can be changed apart from each other.
constexpr QRgb white = 0xFFFFFFFF;
constexpr QRgb black = 0xFF000000;
constexpr QRgb blue4 = 0xFF69B1FF;
constexpr QRgb blue5 = 0xFF4096FF;
constexpr QRgb blueHover = 0xFF3385FF; // lighter than blue6 yet still 3.5:1 under white text
constexpr QRgb blue6 = 0xFF1677FF;
constexpr QRgb blue7 = 0xFF0958D9;
constexpr QRgb blueDark7 = 0xFF1668DC;
constexpr QRgb red5 = 0xFFFF4D4F;
constexpr QRgb red6 = 0xFFF5222D;
constexpr QRgb gray2 = 0xFFFAFAFA;
constexpr QRgb gray3 = 0xFFF5F5F5;
constexpr QRgb gray4 = 0xFFF0F0F0;
constexpr QRgb gray5 = 0xFFD9D9D9;
constexpr QRgb gray5Hover = 0xFFE8E8E8;
constexpr QRgb gray6 = 0xFFBFBFBF;
constexpr QRgb gray7 = 0xFF6E6E6E; // secondary text that still reads on #F5F5F5
constexpr QRgb gray8 = 0xFF595959;
constexpr QRgb gray10 = 0xFF262626;
constexpr QRgb grayDark2 = 0xFF141414;
constexpr QRgb grayDark3 = 0xFF1F1F1F;
constexpr QRgb grayDark4 = 0xFF262626;
constexpr QRgb grayDark6 = 0xFF434343;
constexpr QRgb grayDark7 = 0xFF5A5A5A;
constexpr QRgb grayDark9 = 0xFFA6A6A6;
constexpr QRgb warmInk = 0xFF171411;
constexpr QRgb warmGold = 0xFF8A6534;
constexpr QRgb paperLight = 0xFFF8F5EF;
constexpr QRgb paperDeep = 0xFFF1EBE1;
constexpr QRgb dashboardMist = 0xFFF6F8FB;

// Alpha runs from 0 to 1. fromRgb ignores the alpha byte of its argument, so the given alpha
// replaces it rather than multiplying it.
QColor withAlpha(QRgb rgb, double alpha)
{
    QColor c = QColor::fromRgb(rgb);
    c.setAlphaF(float(alpha));
    return c;
}
} // namespace raw

using C = AntColor;

// Roles that read the same in both themes, or follow a meaning.
void fillRoles(AntPalette &p, bool dark)
{
    // Runs after the caller has set its basic roles, because many entries below copy them:
    // onPrimary, outlinedText, primaryHover, inputBorder and others. A role read here before it is
    // set would copy whatever the fresh palette holds.
    p[C::buttonPrimaryFill] = QColor::fromRgb(raw::blue6);
    p[C::buttonPrimaryHoverFill] = QColor::fromRgb(raw::blueHover);
    p[C::buttonPrimaryActiveFill] = QColor::fromRgb(raw::blue7);
    // The primary button takes its fills from the raw blues, not from the primary role, so it
    // looks the same in both themes even though dark uses a lighter primary.
    p[C::buttonPrimaryDisabledFill] = raw::withAlpha(raw::blue6, 0.6);
    p[C::buttonPrimaryLabel] = p[C::onPrimary];
    p[C::buttonOutlinedLabel] = p[C::outlinedText];
    p[C::buttonOutlinedBorder] = p[C::outlinedBorder];
    p[C::buttonOutlinedHover] = p[C::primaryHover];
    p[C::buttonTextLabel] = p[C::outlinedText];
    p[C::buttonTextHoverFill] = p[C::fillHover];
    p[C::buttonLinkLabel] = p[C::brand];
    p[C::buttonLinkHoverLabel] = QColor::fromRgb(raw::blueHover);
    p[C::buttonDisabledLabel] = p[C::textDisabled];
    p[C::buttonDisabledBorder] = p[C::inputBorder];
    p[C::buttonDisabledFill] = p[C::fillDisabled];
    p[C::focusRing] = p[C::primary];

    p[C::dottedBorder] = QColor::fromRgb(raw::gray5);
    p[C::cardBackground] = p[C::surface];
    p[C::cardBorder] = QColor::fromRgb(dark ? raw::grayDark6 : raw::gray5);
    p[C::cardHeaderLine] = dark ? QColor::fromRgb(raw::grayDark6) : p[C::divider];
    p[C::cardTitle] = p[C::onSurface];
    // The one card shadow of both themes; on the dark page it barely shows, by design.
    p[C::cardShadow] = raw::withAlpha(raw::black, 0.08);
    // In the light theme the section card is translucent and lets the page behind tint it; in the
    // dark theme it is opaque.
    p[C::sectionCardBackground] = dark ? QColor::fromRgb(raw::grayDark4) : raw::withAlpha(raw::white, 0.72);
    p[C::sectionCardBorder] = dark ? QColor::fromRgb(raw::gray8) : raw::withAlpha(raw::warmInk, 0.08);
    p[C::sectionCardTitle] = dark ? QColor::fromRgb(raw::gray2) : QColor::fromRgb(raw::warmInk);

    // From here to windowCloseIcon the dark flag is not consulted: the flow gradient and the
    // window bar keep their light paper look in both themes.
    p[C::flowGradientStart] = QColor::fromRgb(raw::paperLight);
    p[C::flowGradientEnd] = QColor::fromRgb(raw::paperDeep);
    p[C::windowBarLine] = QColor::fromRgb(raw::gray4);
    p[C::windowBarTitle] = QColor::fromRgb(raw::warmInk);
    p[C::windowBarBadgeFill] = raw::withAlpha(raw::white, 0.7);
    p[C::windowBarBadgeBorder] = raw::withAlpha(raw::warmInk, 0.12);
    p[C::windowBarBadgeText] = QColor::fromRgb(raw::warmGold);
    p[C::windowCloseFill] = QColor::fromRgb(raw::gray3);
    p[C::windowCloseHoverFill] = QColor::fromRgb(raw::gray5Hover);
    p[C::windowCloseIcon] = QColor::fromRgb(raw::gray8);

    p[C::dashboardBackground] = QColor::fromRgb(dark ? raw::grayDark2 : raw::dashboardMist);
}

AntPalette makeLight()
{
    AntPalette p;
    p[C::primary] = QColor::fromRgb(raw::blue6);
    p[C::primaryHover] = QColor::fromRgb(raw::blue5);
    p[C::primaryActive] = QColor::fromRgb(raw::blue7);
    p[C::onPrimary] = QColor::fromRgb(raw::white);
    p[C::error] = QColor::fromRgb(raw::red6);
    p[C::surface] = QColor::fromRgb(raw::white);
    p[C::onSurface] = QColor::fromRgb(raw::gray10);
    p[C::surfaceContainerHighest] = QColor::fromRgb(raw::gray3);
    p[C::pageBackground] = QColor::fromRgb(raw::gray3);
    p[C::textSecondary] = QColor::fromRgb(raw::gray7);
    p[C::textDisabled] = QColor::fromRgb(raw::gray6);
    p[C::fillDisabled] = QColor::fromRgb(raw::gray3);
    p[C::fillHover] = raw::withAlpha(raw::black, 0.06);
    p[C::divider] = QColor::fromRgb(raw::gray4);
    p[C::inputFill] = QColor::fromRgb(raw::white);
    p[C::inputBorder] = QColor::fromRgb(raw::gray5);
    // Copies the value at this moment, so primary and error must already be set above; changing
    // them later would not carry over.
    p[C::inputFocusedBorder] = p[C::primary];
    p[C::inputErrorBorder] = p[C::error];
    p[C::outlinedText] = QColor::fromRgb(raw::gray10);
    p[C::outlinedBorder] = QColor::fromRgb(raw::gray5);
    p[C::brand] = QColor::fromRgb(raw::blue6);
    // Has to stay last, since it derives the component roles from the entries above.
    fillRoles(p, false);
    return p;
}

AntPalette makeDark()
{
    AntPalette p;
    // The interactive blues are lighter here than in the light theme, blue5 in place of blue6, to
    // stand out on dark surfaces. brand below stays blue6 in both.
    p[C::primary] = QColor::fromRgb(raw::blue5);
    p[C::primaryHover] = QColor::fromRgb(raw::blue4);
    p[C::primaryActive] = QColor::fromRgb(raw::blueDark7);
    p[C::onPrimary] = QColor::fromRgb(raw::white);
    p[C::error] = QColor::fromRgb(raw::red5);
    p[C::surface] = QColor::fromRgb(raw::grayDark3);
    p[C::onSurface] = QColor::fromRgb(raw::gray2);
    p[C::surfaceContainerHighest] = QColor::fromRgb(raw::grayDark4);
    p[C::pageBackground] = QColor::fromRgb(raw::grayDark2);
    p[C::textSecondary] = QColor::fromRgb(raw::grayDark9);
    p[C::textDisabled] = QColor::fromRgb(raw::grayDark7);
    p[C::fillDisabled] = QColor::fromRgb(raw::grayDark4);
    p[C::fillHover] = raw::withAlpha(raw::white, 0.12);
    p[C::divider] = QColor::fromRgb(raw::grayDark6);
    p[C::inputFill] = QColor::fromRgb(raw::grayDark4);
    p[C::inputBorder] = QColor::fromRgb(raw::gray8);
    p[C::inputFocusedBorder] = p[C::primary];
    p[C::inputErrorBorder] = p[C::error];
    p[C::outlinedText] = QColor::fromRgb(raw::gray2);
    p[C::outlinedBorder] = QColor::fromRgb(raw::gray8);
    p[C::brand] = QColor::fromRgb(raw::blue6);
    fillRoles(p, true);
    return p;
}

// The look last applied. It is always a resolved light or dark, whereas g_mode keeps what was
// asked for and may be system.
AntBrightness g_brightness = AntBrightness::light;
ThemeModeType g_mode = ThemeModeType::light;
// When set, it answers systemBrightness in place of the platform.
std::function<AntBrightness()> g_systemSource;
// The platform's own palette, kept from before the first theme replaced it.
std::optional<QPalette> g_systemPalette;


// Style sheets take images only from files, so each small drawing the sheet needs is written once,
// per colour, to the cache folder.
QString themeImage(const QString &name, const QColor &color, const QString &svgBody)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/theme");
    // The colour with its alpha is part of the file name, so each shade gets its own file: an
    // arrow in opaque 0xFFBFBFBF becomes arrow-ffbfbfbf.svg. mid(1) drops the leading #.
    const QString path = dir + QStringLiteral("/%1-%2.svg").arg(name, color.name(QColor::HexArgb).mid(1));
    // An existing file is used as it stands and svgBody is not compared with it, so a changed
    // drawing needs a new name to show up where the old one is cached.
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(dir);
        // QSaveFile writes to a temporary file and renames it on commit, so a half-written drawing
        // never appears under the final name and is never taken for a finished one. If writing
        // fails, the path is returned all the same.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            QString svg = svgBody;
            // Colour and opacity go in separately: the colour as plain #rrggbb, the alpha as a
            // fraction for stroke-opacity.
            svg.replace(QLatin1String("@color"), color.name(QColor::HexRgb));
            svg.replace(QLatin1String("@opacity"), QString::number(color.alphaF()));
            file.write(svg.toUtf8());
            file.commit();
        }
    }
    return path;
}

QString arrowImage(const QColor &color)
{
    // Drawn at 10 by 6, the size the style sheet gives QComboBox::down-arrow, so it is not scaled
    // there.
    return themeImage(QStringLiteral("arrow"), color,
                      QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='6' viewBox='0 0 10 6'>"
                                     "<path d='M1 1l4 4 4-4' fill='none' stroke='@color' stroke-opacity='@opacity' "
                                     "stroke-width='1.5' stroke-linecap='round' stroke-linejoin='round'/></svg>"));
}

// Paints a picture of the old look and fades it out.
class FadeOverlay : public QWidget {
public:
    // Created once the new look is in place, and starts fully opaque, so the window seems
    // unchanged until the fade begins. The window owns it as parent, which covers a window closed
    // in the middle of a fade; otherwise it deletes itself when the animation ends.
    FadeOverlay(QWidget *window, const QPixmap &snapshot, int durationMs) : QWidget(window), m_snapshot(snapshot)
    {
        setObjectName(QStringLiteral("antThemeFade"));
        // The window stays usable during the fade: clicks go through to the controls beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Without a background of its own, the new look shows through as the picture grows
        // fainter.
        setAttribute(Qt::WA_NoSystemBackground);
        // Taken once; the overlay does not follow a window resized during the fade.
        setGeometry(window->rect());
        auto *animation = new QVariantAnimation(this);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        animation->setDuration(durationMs);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_opacity = v.toReal();
            update();
        });
        connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        raise();
        // A child added to a window that is already visible stays hidden until it is shown
        // explicitly.
        show();
        animation->start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setOpacity(m_opacity);
        painter.drawPixmap(rect(), m_snapshot);
    }

private:
    QPixmap m_snapshot;
    qreal m_opacity = 1.0;
};

} // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const AntPalette &AntTheme::light()
{
    static const AntPalette table = makeLight();
    return table;
}

const AntPalette &AntTheme::dark()
{
    static const AntPalette table = makeDark();
    return table;
}

const AntPalette &AntTheme::table(AntBrightness brightness)
{
    return brightness == AntBrightness::dark ? dark() : light();
}

AntBrightness AntTheme::brightness() { return g_brightness; }

// Asks the injected source first, then the platform. On newer Qt an unknown colour scheme counts
// as light.
AntBrightness AntTheme::systemBrightness()
{
    if (g_systemSource)
        return g_systemSource();
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark)
        return AntBrightness::dark;
    return AntBrightness::light;
#else
    // Older Qt has no colour-scheme query; a dark platform palette tells the same.
    const QPalette system = g_systemPalette ? *g_systemPalette : QGuiApplication::palette();
    // Dark means that the window background is darker than the text on it: lightness 30 under text
    // of 240 gives dark, and equal values give light. The saved palette is preferred because, once
    // a theme is applied, the application palette is our own and would merely echo it.
    const QColor window = system.color(QPalette::Window);
    const QColor text = system.color(QPalette::WindowText);
    return window.lightness() < text.lightness() ? AntBrightness::dark : AntBrightness::light;
#endif
}

AntBrightness AntTheme::resolve(ThemeModeType mode)
{
    switch (mode) {
    case ThemeModeType::light:
        return AntBrightness::light;
    case ThemeModeType::dark:
        return AntBrightness::dark;
    case ThemeModeType::system:
        // Leaves the switch so that system, like a value outside the enum, ends at the platform's
        // answer.
        break;
    }
    return systemBrightness();
}

void AntTheme::setSystemBrightnessSource(std::function<AntBrightness()> source)
{
    // Only stores the source; the look does not change until a theme is applied again. An empty
    // function hands the question back to the platform.
    g_systemSource = std::move(source);
}

QString AntTheme::fontFamily() { return QString::fromLatin1(FontLoader::kFamily); }

QFont AntTheme::font(int pixelSize, QFont::Weight weight)
{
    QFont f(fontFamily());
    // Pixels rather than points, so the text keeps its proportion to the pixel sizes in the style
    // sheet. Qt requires the size to be above zero.
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QString AntTheme::cssColor(const QColor &c)
{
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    // Alpha is written as 0 to 255, which Qt style sheets accept, not as the fraction used in web
    // CSS. Black at 0.06 opacity has alpha 15 and gives rgba(0, 0, 0, 15).
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QPalette AntTheme::qtPalette(AntBrightness brightness)
{
    const AntPalette &t = table(brightness);
    QPalette p;
    // Every group is filled in, so no colour of the platform palette is left to shine through.
    // Disabled differs in WindowText, Text, Base and ButtonText; the other roles are the same in
    // all three.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? t[C::textDisabled] : t[C::onSurface];
        p.setColor(group, QPalette::Window, t[C::pageBackground]);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, disabled ? t[C::fillDisabled] : t[C::inputFill]);
        p.setColor(group, QPalette::AlternateBase, t[C::surfaceContainerHighest]);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::PlaceholderText, t[C::textSecondary]);
        p.setColor(group, QPalette::Button, t[C::surface]);
        p.setColor(group, QPalette::ButtonText, disabled ? t[C::textDisabled] : t[C::outlinedText]);
        p.setColor(group, QPalette::BrightText, t[C::onPrimary]);
        p.setColor(group, QPalette::Highlight, t[C::primary]);
        p.setColor(group, QPalette::HighlightedText, t[C::onPrimary]);
        p.setColor(group, QPalette::Link, t[C::primary]);
        p.setColor(group, QPalette::LinkVisited, t[C::primaryActive]);
        p.setColor(group, QPalette::ToolTipBase, t[C::surface]);
        p.setColor(group, QPalette::ToolTipText, t[C::onSurface]);
        p.setColor(group, QPalette::Light, t[C::surface]);
        p.setColor(group, QPalette::Midlight, t[C::divider]);
        p.setColor(group, QPalette::Mid, t[C::inputBorder]);
        p.setColor(group, QPalette::Dark, t[C::outlinedBorder]);
        p.setColor(group, QPalette::Shadow, t[C::onSurface]);
    }
    return p;
}

// Fills the @ placeholders of one template with the colours of the chosen table, and may write the
// arrow drawings to the cache folder on the way. The input borders and paddings belong together: 1
// + 11 px at rest equals 2 + 10 px in focus, and 1 + 4 equals 2 + 3 vertically, so changing one
// means changing its partner.
QString AntTheme::styleSheet(AntBrightness brightness)
{
    const AntPalette &t = table(brightness);
    // Style sheet borders take whole pixels, so the focused 1.5 px border is drawn 2 px wide and
    // the padding gives one pixel back to keep the text still.
    QString sheet = QStringLiteral(R"(
QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit {
    background: @inputFill; color: @onSurface; border: 1px solid @inputBorder; border-radius: 4px;
    padding: 4px 11px; selection-background-color: @primary; selection-color: @onPrimary;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus, QSpinBox:focus,
QDoubleSpinBox:focus, QDateEdit:focus {
    border: 2px solid @inputFocusedBorder; padding: 3px 10px;
}
QLineEdit[antError="true"], QTextEdit[antError="true"], QPlainTextEdit[antError="true"],
QComboBox[antError="true"] {
    border: 1px solid @inputErrorBorder;
}
QLineEdit[antError="true"]:focus, QTextEdit[antError="true"]:focus, QPlainTextEdit[antError="true"]:focus,
QComboBox[antError="true"]:focus {
    border: 2px solid @inputErrorBorder; padding: 3px 10px;
}
QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled, QSpinBox:disabled {
    background: @fillDisabled; color: @textDisabled; border-color: @inputBorder;
}
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; border: none; width: 24px; }
QComboBox::down-arrow { image: url(@arrow); width: 10px; height: 6px; }
QComboBox::down-arrow:disabled { image: url(@disabledArrow); }
QComboBox QAbstractItemView {
    background: @surface; color: @onSurface; border: 1px solid @divider;
    selection-background-color: @surfaceContainerHighest; selection-color: @onSurface; outline: none;
}
QCheckBox, QRadioButton { color: @onSurface; spacing: 8px; }
QCheckBox:disabled, QRadioButton:disabled { color: @textDisabled; }
QCheckBox::indicator {
    width: 14px; height: 14px; border: 1px solid @inputBorder; border-radius: 4px; background: @inputFill;
}
QCheckBox::indicator:hover { border-color: @primary; }
QCheckBox::indicator:checked { background: @brand; border-color: @brand; }
QCheckBox::indicator:disabled { background: @fillDisabled; border-color: @inputBorder; }
QToolTip { color: @onSurface; background: @surface; border: 1px solid @divider; padding: 4px 8px; }
QMenu { background: @surface; color: @onSurface; border: 1px solid @divider; padding: 4px; }
QMenu::item { padding: 6px 16px; border-radius: 4px; }
QMenu::item:selected { background: @surfaceContainerHighest; }
QMenu::separator { height: 1px; background: @divider; margin: 4px 0; }
QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }
QScrollBar::handle { background: @inputBorder; border-radius: 4px; min-height: 24px; min-width: 24px; }
QScrollBar::handle:hover { background: @textSecondary; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QProgressBar { background: @surfaceContainerHighest; border: none; border-radius: 2px; max-height: 4px; }
QProgressBar::chunk { background: @primary; border-radius: 2px; }
QLabel[antText="secondary"] { color: @textSecondary; }
QLabel[antText="error"] { color: @error; }
QLabel[antText="link"] { color: @primary; }
QDialog { background: @surface; }
)");
    // Longest names first, so "@primaryHover" is never eaten by "@primary".
    const std::pair<const char *, AntColor> names[] = {
        {"@inputFocusedBorder", C::inputFocusedBorder},
        {"@surfaceContainerHighest", C::surfaceContainerHighest},
        {"@inputErrorBorder", C::inputErrorBorder},
        {"@textSecondary", C::textSecondary},
        {"@textDisabled", C::textDisabled},
        {"@fillDisabled", C::fillDisabled},
        {"@inputBorder", C::inputBorder},
        {"@onSurface", C::onSurface},
        {"@onPrimary", C::onPrimary},
        {"@inputFill", C::inputFill},
        {"@surface", C::surface},
        {"@divider", C::divider},
        {"@primary", C::primary},
        {"@brand", C::brand},
        {"@error", C::error},
    };
    // Arrows become file paths rather than colours, so they are replaced outside the table of
    // names.
    sheet.replace(QLatin1String("@disabledArrow"), arrowImage(t[C::textDisabled]));
    sheet.replace(QLatin1String("@arrow"), arrowImage(t[C::textSecondary]));
    // Follows the order of the table. With @surface first, @surfaceContainerHighest would turn
    // into #ffffffContainerHighest in the light theme. A placeholder newly used in the template
    // needs a row there, or it stays in the sheet as plain text.
    for (const auto &[name, role] : names)
        sheet.replace(QLatin1String(name), cssColor(t[role]));
    return sheet;
}

AntShadow AntTheme::shadow1()
{
    // Fully transparent, which makes AntPaint::drawShadow return at once. Offset and blur stay as
    // in the light theme, so shadowExtent reserves the same room in both: 1 px above and 3 px
    // below.
    if (brightness() == AntBrightness::dark)
        return {QColor(Qt::transparent), QPointF(0, 1), 2};
    return {raw::withAlpha(raw::black, 0.05), QPointF(0, 1), 2};
}

// With offset 2 and blur 8, shadowExtent gives 6 px above, 10 px below and 8 px on either side.
AntShadow AntTheme::cardShadow() { return {color(C::cardShadow), QPointF(0, 2), 8}; }

// Created on first use and never deleted, so it can still be connected to or emit while the
// application shuts down.
AntTheme *AntTheme::notifier()
{
    static AntTheme *instance = new AntTheme;
    return instance;
}

void AntTheme::applyBrightness(QApplication &app, AntBrightness brightness)
{
    // Must come before setPalette below, which replaces the platform's colours. It is taken once,
    // since on later calls the palette is already ours.
    if (!g_systemPalette)
        g_systemPalette = QGuiApplication::palette();
    // Set before the palette and the sheet, because both make widgets react at once, and code
    // running then may read brightness(), as shadow1 does.
    g_brightness = brightness;
    app.setPalette(qtPalette(brightness));
    app.setStyleSheet(styleSheet(brightness));
    // Comes last, so receivers find the new palette and style sheet in place. It is emitted on
    // each call, even when the brightness is the same as before.
    emit notifier()->changed(brightness);
}

void AntTheme::apply(QApplication &app, ThemeModeType mode)
{
    // The font has to be loaded before setFont below asks for its family by name; otherwise Qt
    // would pick a substitute.
    FontLoader::ensureLoaded();
    AntAccessibility::install(app);
    app.setFont(font(AntFontSize::body));
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // Connects on the first call whatever the mode, and just once, so repeated calls do not make
    // one system change apply the theme several times.
    static bool following = false;
    if (!following) {
        following = true;
        QObject::connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, notifier(), [] {
            // Checks the mode at the time of the change, so a fixed light or dark choice ignores
            // the system and a later switch to system needs no new connection.
            if (g_mode == ThemeModeType::system && qApp)
                applyBrightness(*qApp, resolve(ThemeModeType::system));
        });
    }
#endif
    // Stored before applying, so a system change that arrives from here on is judged by the new
    // mode.
    g_mode = mode;
    applyBrightness(app, resolve(mode));
}

void AntTheme::applyAnimated(QApplication &app, ThemeModeType mode, int durationMs)
{
    const AntBrightness before = brightness();
    QList<QPair<QPointer<QWidget>, QPixmap>> snapshots;
    // Pictures are taken only when the look will really change: going from light to system on a
    // light desktop fades nothing. With a duration of zero or less the switch is immediate.
    if (durationMs > 0 && resolve(mode) != before) {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            // Must happen before apply, while the window still paints the old look. Hidden and
            // empty windows have nothing to fade.
            if (window->isVisible() && !window->size().isEmpty())
                snapshots.append({window, window->grab()});
        }
    }
    apply(app, mode);
    for (const auto &[window, snapshot] : snapshots) {
        // The QPointer is null if the window was destroyed while apply ran, for instance by a
        // receiver of changed. The overlay needs no owner here, as the window is its parent.
        if (window)
            new FadeOverlay(window, snapshot, durationMs);
    }
}
