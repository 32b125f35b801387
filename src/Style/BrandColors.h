#pragma once

#include <QColor>

// The application's palette. Coral is the accent, sage success, amber warnings, red errors;
// plum appears only in the overlay's border.
namespace Color {
inline const QColor& brandCoral() {
    static const QColor color = QColor::fromRgbF(1.0f, 0.541f, 0.396f);
    return color;
}
inline const QColor& brandPlum() {
    static const QColor color = QColor::fromRgbF(0.29f, 0.173f, 0.353f);
    return color;
}
inline const QColor& brandSage() {
    static const QColor color = QColor::fromRgbF(0.498f, 0.718f, 0.494f);
    return color;
}
inline const QColor& brandAmber() {
    static const QColor color = QColor::fromRgbF(0.894f, 0.714f, 0.227f);
    return color;
}
inline const QColor& brandRed() {
    static const QColor color = QColor::fromRgbF(0.898f, 0.282f, 0.302f);
    return color;
}
} // namespace Color

// The glyph colour of the tray item and brand headers; same components as Color::brandCoral.
namespace NativeColor {
inline const QColor& brandCoral() {
    static const QColor color = QColor::fromRgbF(1.0f, 0.541f, 0.396f, 1.0f);
    return color;
}
} // namespace NativeColor
