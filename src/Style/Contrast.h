#pragma once

#include <QColor>
#include <initializer_list>

// Contrast of text on its background as the accessibility guidelines measure it.
namespace Contrast {

// The level body text must reach (AA).
inline constexpr double kMinimumTextRatio = 4.5;

// Relative luminance of the colour's opaque components, 0 for black to 1 for white.
double relativeLuminance(const QColor& color);
// A translucent colour as it shows over an opaque one.
QColor composite(const QColor& top, const QColor& bottom);
// The contrast ratio, 1 to 21, of text (translucent or not) on an opaque background.
double ratio(const QColor& text, const QColor& background);

// The text colour at its own opacity, or at the least higher one that reads on every background.
QColor legibleOpacity(const QColor& text, std::initializer_list<QColor> backgrounds);
// The colour where it reads on every background; otherwise its nearest shade that does, darker on
// light backgrounds and lighter on dark ones, so that the hue stays.
QColor legibleShade(const QColor& color, std::initializer_list<QColor> backgrounds);
// White or a near-black ink, whichever reads on a filled colour.
QColor textOnFill(const QColor& fill);

} // namespace Contrast
