/*
 * Checks how the system's light or dark setting maps to a title bar choice, and that the product
 * icon loads and looks right. The icon tests render through QIcon and sample single pixels, so
 * redrawing the artwork means choosing new sample points.
 */
#include "product_icon.h"
#include "title_bar_theme.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using title_bar_theme::Choice;

TEST(TitleBarTheme, FollowsAppsUseLightTheme)
{
    struct Case {
        std::optional<std::uint32_t> value;
        Choice expected;
    };
    const Case cases[] = {
        {std::nullopt, Choice::Unchanged}, // unreadable: leave the system's title bar alone
        {0u, Choice::Dark},
        {1u, Choice::Light},
        {2u, Choice::Light}, // only 0 means dark
        {0xFFFFFFFFu, Choice::Light},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(title_bar_theme::fromAppsUseLightTheme(c.value), c.expected)
            << (c.value ? std::to_string(*c.value) : std::string("none"));
    }
}

TEST(ProductIcon, CarriesEverySizeFromTheResource)
{
    const QIcon icon = productIcon();
    ASSERT_FALSE(icon.isNull()) << "the icon resource is not linked into the host";
    // The sample point scales with the size: (8, 2) at 16 pixels and (128, 32) at 256, both blue
    // background above the letter.
    for (const int size : {16, 32, 64, 256}) {
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        ASSERT_EQ(image.size(), QSize(size, size)) << "tavrel_" << size << ".png did not load";
        EXPECT_EQ(image.pixelColor(size / 2, size / 8).rgb(), QColor(0x16, 0x77, 0xFF).rgb()) << size;
    }
}

TEST(ProductIcon, WhiteLetterOnARoundedBlueSquare)
{
    // Converted to plain ARGB so that alpha and colour can be read whatever format the pixmap had.
    const QImage image = productIcon().pixmap(QSize(256, 256)).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(256, 256));
    const QColor blue(0x16, 0x77, 0xFF);
    // Zero alpha, not just another colour, so whatever lies behind shows through.
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0) << "corners are rounded off";
    EXPECT_EQ(image.pixelColor(255, 255).alpha(), 0);
    EXPECT_EQ(image.pixelColor(20, 128), blue) << "left edge";
    EXPECT_EQ(image.pixelColor(92, 102), QColor(Qt::white)) << "left stroke of the V";
    EXPECT_EQ(image.pixelColor(164, 102), QColor(Qt::white)) << "right stroke of the V";
    EXPECT_EQ(image.pixelColor(128, 120), blue) << "the notch between the strokes";
    EXPECT_EQ(image.pixelColor(128, 185), QColor(Qt::white)) << "the point of the V";
}
