/*
 * Derives the colours text is drawn in from a palette and the brand colours. The card and callout
 * fills are translucent, and composite makes them opaque over the window. readable gathers the
 * window, base, card and callout colours, then sends translucent colours to
 * Contrast::legibleOpacity and opaque ones to legibleShade. fadedText and fadedOnAccent set an
 * opacity first and then go through the same checks.
 */
#include "Style/Ink.h"

#include "Style/BrandColors.h"
#include "Style/Contrast.h"

namespace Ink {

namespace {

// A card is the secondary colour (half the text colour) at 8 %.
constexpr float kCardOpacity = 0.5f * 0.08f;
constexpr float kCalloutOpacity = 0.1f;

} // namespace

QColor cardFill(const QPalette& palette, QPalette::ColorGroup group) {
    auto fill = palette.color(group, QPalette::WindowText);
    // The opacity is multiplied rather than set, so an already translucent text colour stays
    // proportionally fainter; opaque text gives alpha 0.04.
    fill.setAlphaF(fill.alphaF() * kCardOpacity);
    return fill;
}

QColor calloutFill() {
    auto fill = Color::brandAmber();
    fill.setAlphaF(kCalloutOpacity);
    return fill;
}

QColor card(const QPalette& palette, QPalette::ColorGroup group) {
    return Contrast::composite(cardFill(palette, group), palette.color(group, QPalette::Window));
}

QColor callout(const QPalette& palette, QPalette::ColorGroup group) {
    return Contrast::composite(calloutFill(), palette.color(group, QPalette::Window));
}

QColor fadedText(const QPalette& palette, QPalette::ColorGroup group, double opacity) {
    auto text = palette.color(group, QPalette::WindowText);
    text.setAlphaF(static_cast<float>(text.alphaF() * opacity));
    // Disabled text skips the contrast checks, so it keeps the opacity asked.
    return group == QPalette::Disabled ? text : readable(palette, text, group);
}

QColor readable(const QPalette& palette, const QColor& color, QPalette::ColorGroup group) {
    // The four surfaces text may sit on in this group; the colour must read on all of them.
    const auto surfaces = {palette.color(group, QPalette::Window), palette.color(group, QPalette::Base),
                           card(palette, group), callout(palette, group)};
    return color.alphaF() < 1 ? Contrast::legibleOpacity(color, surfaces)
                              : Contrast::legibleShade(color, surfaces);
}

QColor onAccent() {
    return Contrast::textOnFill(Color::brandCoral());
}

QColor fadedOnAccent(double opacity) {
    auto text = onAccent();
    text.setAlphaF(static_cast<float>(opacity));
    // Only the coral is checked, since this text sits on the accent alone.
    return Contrast::legibleOpacity(text, {Color::brandCoral()});
}

} // namespace Ink
