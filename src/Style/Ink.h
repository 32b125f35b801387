#pragma once

#include <QColor>
#include <QPalette>

// The colours the views draw text in, each chosen from the palette so that it reads on every surface
// it sits on: the window, the text background, a card and the amber callout.
namespace Ink {

// A card's fill: the window's text colour, faint, over the window.
QColor cardFill(const QPalette& palette, QPalette::ColorGroup group = QPalette::Active);
// The amber callout's fill over the window.
QColor calloutFill();
// The opaque colours of those surfaces in the palette.
QColor card(const QPalette& palette, QPalette::ColorGroup group = QPalette::Active);
QColor callout(const QPalette& palette, QPalette::ColorGroup group = QPalette::Active);

// Window text at the opacity asked, more opaque where that would not read. Disabled text keeps the
// opacity asked: it is meant to recede.
QColor fadedText(const QPalette& palette, QPalette::ColorGroup group, double opacity);
// A colour for text and the symbols beside it: a brand colour shaded, a translucent one made more
// opaque, where the colour itself would not read.
QColor readable(const QPalette& palette, const QColor& color, QPalette::ColorGroup group = QPalette::Active);
// Text and symbols on the coral accent: buttons, the selected sidebar and History rows.
QColor onAccent();
// Faded text on the accent, as the selected History row's date line.
QColor fadedOnAccent(double opacity);

} // namespace Ink
