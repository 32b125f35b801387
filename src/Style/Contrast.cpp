/*
 * Measures and repairs text contrast with the relative-luminance formula. Colours are linearised
 * and weighted into a luminance, and two luminances give a ratio. Translucent text is first
 * composited over the opaque background, so ratio and the searches judge what actually shows.
 * legibleOpacity raises alpha and legibleShade moves HSL lightness, both in 1 % steps, until
 * readsOnAll passes for every background or the steps run out.
 */
#include "Style/Contrast.h"

#include <algorithm>
#include <cmath>

namespace Contrast {

namespace {

// Undoes the sRGB transfer curve for one component in 0..1; for example 0.5 gives pow(0.555 /
// 1.055, 2.4), about 0.214.
double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// An empty list passes, since all_of over no elements is true.
bool readsOnAll(const QColor& text, std::initializer_list<QColor> backgrounds) {
    return std::all_of(backgrounds.begin(), backgrounds.end(), [&](const QColor& background) {
        return ratio(text, background) >= kMinimumTextRatio;
    });
}

double meanLuminance(std::initializer_list<QColor> backgrounds) {
    double sum = 0;
    for (const auto& background : backgrounds)
        sum += relativeLuminance(background);
    // With no backgrounds the mean is taken as 1, the luminance of white, so legibleShade then
    // darkens.
    return backgrounds.size() == 0 ? 1 : sum / static_cast<double>(backgrounds.size());
}

// Steps of 1 % keep the chosen colour as close to the asked one as the eye can tell.
constexpr int kSteps = 100;

} // namespace

double relativeLuminance(const QColor& color) {
    const auto rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

QColor composite(const QColor& top, const QColor& bottom) {
    const auto over = top.toRgb();
    const auto under = bottom.toRgb();
    const double alpha = over.alphaF();
    auto mix = [alpha](double a, double b) { return static_cast<float>(a * alpha + b * (1 - alpha)); };
    return QColor::fromRgbF(mix(over.redF(), under.redF()), mix(over.greenF(), under.greenF()),
                            mix(over.blueF(), under.blueF()));
}

double ratio(const QColor& text, const QColor& background) {
    const double a = relativeLuminance(composite(text, background));
    const double b = relativeLuminance(background);
    // The 0.05 added to both terms keeps black from dividing by zero: white on black gives 1.05 /
    // 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor legibleOpacity(const QColor& text, std::initializer_list<QColor> backgrounds) {
    QColor candidate = text;
    const double start = text.alphaF();
    // Step 0 writes the colour's own alpha back, and step 100 makes it fully opaque; from 0.4,
    // step 50 gives 0.4 + 0.6 × 0.5 = 0.7. If even opaque text fails, the opaque colour is
    // returned unchecked.
    for (int step = 0; step <= kSteps && !readsOnAll(candidate, backgrounds); ++step)
        candidate.setAlphaF(static_cast<float>(start + (1 - start) * step / kSteps));
    return candidate;
}

QColor legibleShade(const QColor& color, std::initializer_list<QColor> backgrounds) {
    if (readsOnAll(color, backgrounds))
        return color;
    const auto hsl = color.toHsl();
    const double lightness = hsl.lightnessF();
    // Backgrounds brighter on average than a luminance of 0.18 get darker shades, and dimmer ones
    // get lighter shades.
    const bool darken = meanLuminance(backgrounds) > 0.18;
    QColor candidate = color;
    for (int step = 1; step <= kSteps && !readsOnAll(candidate, backgrounds); ++step) {
        const double t = static_cast<double>(step) / kSteps;
        // Darkening scales lightness toward 0 and lightening moves it toward 1; lightness 0.6 at
        // step 25 gives 0.45 darker or 0.7 lighter. The last step reaches 0 or 1, and that shade
        // is returned even if it still fails.
        const double shaded = darken ? lightness * (1 - t) : lightness + (1 - lightness) * t;
        candidate =
            QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), static_cast<float>(shaded), hsl.alphaF())
                .toRgb();
    }
    return candidate;
}

QColor textOnFill(const QColor& fill) {
    const QColor white(Qt::white);
    const QColor ink(0x1C, 0x1B, 0x1F);
    // On a tie white is chosen.
    return ratio(white, fill) >= ratio(ink, fill) ? white : ink;
}

} // namespace Contrast
