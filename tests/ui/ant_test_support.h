#pragma once

#include "utils/ant_theme.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

// Every component test starts in the light theme and leaves it applied.
class ThemedTest : public ::testing::Test {
protected:
    void SetUp() override { AntTheme::apply(*qApp, ThemeModeType::light); }
    void TearDown() override
    {
        AntTheme::setSystemBrightnessSource({});
        AntTheme::apply(*qApp, ThemeModeType::light);
    }
};

inline const char *brightnessName(AntBrightness b) { return b == AntBrightness::dark ? "dark" : "light"; }

// `top` drawn over `bottom` by its alpha.
inline QColor composite(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

inline double relativeLuminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline bool sameColor(const QColor &a, const QColor &b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

inline ::testing::AssertionResult colorIs(const QColor &actual, const QColor &expected, int tolerance = 3)
{
    if (sameColor(actual, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual.name().toStdString() << ", expected "
                                         << expected.name().toStdString();
}

// Whether any pixel in `area` is (nearly) `color` — glyph stems and strokes have fully covered pixels.
inline bool anyPixel(const QImage &image, const QRect &area, const QColor &color, int tolerance = 6)
{
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (sameColor(image.pixelColor(x, y), color, tolerance))
                return true;
    return false;
}

// Renders a widget the way it appears inside its window (device pixel ratio 1).
inline QImage snapshot(QWidget &widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// A plain check-mark icon, drawn so the tests need no image files.
inline QIcon checkIcon()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::black, 8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    QPainterPath path;
    path.moveTo(12, 34);
    path.lineTo(27, 49);
    path.lineTo(53, 17);
    painter.drawPath(path);
    return QIcon(pixmap);
}

// A window-like host with the page background behind its children.
inline QWidget *pageHost(QWidget *child, QSize size)
{
    auto *host = new QWidget;
    host->setAutoFillBackground(true);
    child->setParent(host);
    host->resize(size);
    return host;
}
