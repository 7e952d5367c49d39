#pragma once

// Spacing, corner radii and type sizes shared by every screen, in logical pixels. Screens use these
// names instead of bare numbers so that one change moves the whole app.

namespace AntSpacing {
inline constexpr int xxs = 4;
inline constexpr int xs = 8;
inline constexpr int sm = 12;
inline constexpr int md = 16;
inline constexpr int lg = 20;
inline constexpr int xl = 24;
inline constexpr int xxl = 32;
} // namespace AntSpacing

namespace AntRadius {
inline constexpr int control = 4; // buttons, inputs, cards, the plain bordered box
inline constexpr int windowButton = 10;
inline constexpr int sectionCard = 22;
} // namespace AntRadius

// Pixel sizes of the text styles.
namespace AntFontSize {
inline constexpr int badge = 11;
inline constexpr int small = 12;
inline constexpr int windowTitle = 13;
inline constexpr int body = 14;
inline constexpr int cardTitle = 16;
inline constexpr int sectionTitle = 18;
inline constexpr int heading = 24;
} // namespace AntFontSize

namespace AntLayout {
inline constexpr int windowBarHeight = 46;
inline constexpr int windowBarButton = 28;
inline constexpr int flowColumnWidth = 420;
inline constexpr int pageMaxWidth = 1240;
inline constexpr int cardHeaderHeight = 56;
inline constexpr int iconGap = 8; // between a button's icon (or spinner) and its label
} // namespace AntLayout

// Milliseconds.
namespace AntMotion {
inline constexpr int themeTransition = 200;
inline constexpr int spinnerTurn = 1000;
} // namespace AntMotion
