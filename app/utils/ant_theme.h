#pragma once

#include "providers/theme_provider.h"
#include "utils/ant_metrics.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QPointF>
#include <QString>

#include <array>
#include <functional>

class QApplication;

enum class AntBrightness { light, dark };

// Every colour the app paints with. The first block are meanings; the rest are the roles of the
// shared components, each resolved from a meaning or a raw colour in ant_theme.cpp. Screens ask
// for a role and never write a colour themselves.
enum class AntColor {
    // Meanings
    primary,
    primaryHover,
    primaryActive,
    onPrimary,
    error,
    surface,
    onSurface,
    surfaceContainerHighest,
    pageBackground,
    textSecondary,
    textDisabled,
    fillDisabled,
    fillHover,
    divider,
    inputFill,
    inputBorder,
    inputFocusedBorder,
    inputErrorBorder,
    outlinedText,
    outlinedBorder,
    brand, // the brand blue; the same in both themes
    // Buttons
    buttonPrimaryFill,
    buttonPrimaryHoverFill,
    buttonPrimaryActiveFill,
    buttonPrimaryDisabledFill,
    buttonPrimaryLabel,
    buttonOutlinedLabel,
    buttonOutlinedBorder,
    buttonOutlinedHover,
    buttonTextLabel,
    buttonTextHoverFill,
    buttonLinkLabel,
    buttonLinkHoverLabel,
    buttonDisabledLabel,
    buttonDisabledBorder,
    buttonDisabledFill,
    focusRing,
    // Boxes and cards
    dottedBorder,
    cardBackground,
    cardBorder,
    cardHeaderLine,
    cardTitle,
    cardShadow,
    sectionCardBackground,
    sectionCardBorder,
    sectionCardTitle,
    // The sign-in frame keeps its warm paper look in both themes.
    flowGradientStart,
    flowGradientEnd,
    windowBarLine,
    windowBarTitle,
    windowBarBadgeFill,
    windowBarBadgeBorder,
    windowBarBadgeText,
    windowCloseFill,
    windowCloseHoverFill,
    windowCloseIcon,
    // Screens
    dashboardBackground,
    count
};

// One table of resolved colours for one brightness.
class AntPalette {
public:
    QColor operator[](AntColor role) const { return m_colors[size_t(role)]; }
    QColor &operator[](AntColor role) { return m_colors[size_t(role)]; }

private:
    std::array<QColor, size_t(AntColor::count)> m_colors{};
};

struct AntShadow {
    QColor color;
    QPointF offset;
    qreal blur = 0;
};

// The light and dark themes and the application of one of them to the whole app. The palette and
// the app-wide style sheet are generated from the tables; the shared components read the tables
// directly and restyle when `changed` fires.
class AntTheme : public QObject {
    Q_OBJECT
public:
    static const AntPalette &light();
    static const AntPalette &dark();
    static const AntPalette &table(AntBrightness brightness);

    // The applied theme; light until `apply` runs.
    static AntBrightness brightness();
    static const AntPalette &current() { return table(brightness()); }
    static QColor color(AntColor role) { return current()[role]; }

    // What "follow the system" means right now.
    static AntBrightness systemBrightness();
    static AntBrightness resolve(ThemeModeType mode);
    // Lets the caller (and tests) decide what the system prefers; an empty function restores the
    // platform's answer.
    static void setSystemBrightnessSource(std::function<AntBrightness()> source);

    // Every text style uses this family; the font loader maps it to a real font.
    static QString fontFamily();
    static QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);

    static QPalette qtPalette(AntBrightness brightness);
    // A colour in style-sheet syntax, alpha included.
    static QString cssColor(const QColor &color);
    static QString styleSheet(AntBrightness brightness);

    // The screens' light-mode shadow; screens use none in the dark theme, so it is clear there.
    static AntShadow shadow1();
    // AntCard's shadow, the same in both themes.
    static AntShadow cardShadow();

    // Applies the palette, style sheet, font and screen-reader names app-wide at once and tells
    // every open component to restyle. With `system`, later changes of the system's preference are
    // followed where the platform reports them.
    static void apply(QApplication &app, ThemeModeType mode);
    // The same, with the old look fading out over the new one in every open window.
    static void applyAnimated(QApplication &app, ThemeModeType mode,
                              int durationMs = AntMotion::themeTransition);

    // Emits `changed` after each application.
    static AntTheme *notifier();

signals:
    void changed(AntBrightness brightness);

private:
    AntTheme() = default;
    static void applyBrightness(QApplication &app, AntBrightness brightness);
};
