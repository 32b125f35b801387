#pragma once

#include <QFont>

// The desktop text styles the views use, at 1 pt = 1 logical pixel, in the application's font family.
enum class TextStyle {
    Title,
    Title2,
    Title3,
    Headline,
    Body,
    Callout,
    Subheadline,
    Footnote,
    Caption,
    Caption2
};

namespace Typography {
QFont textFont(TextStyle style);
// Makes body text the application's font, so that controls without a style of their own use it.
void applyApplicationFont();
// The text style in the desktop's fixed-width family, for shortcuts and keys.
QFont monospacedFont(TextStyle style);
// The application's font at an explicit size and weight, for texts that give one.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);
} // namespace Typography
