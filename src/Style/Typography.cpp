/*
 * Maps each text style to a pixel size and weight on the application's font, and makes Body the
 * application default. Order matters: systemFont copies QGuiApplication::font, so fonts made after
 * applyApplicationFont start from the 13-pixel body font and keep any family set on the
 * application.
 */
#include "Style/Typography.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace Typography {

QFont textFont(TextStyle style) {
    switch (style) {
    case TextStyle::Title:
        return systemFont(22);
    case TextStyle::Title2:
        return systemFont(17);
    case TextStyle::Title3:
        return systemFont(15);
    case TextStyle::Headline:
        return systemFont(13, QFont::Bold);
    case TextStyle::Body:
        return systemFont(13);
    case TextStyle::Callout:
        return systemFont(12);
    case TextStyle::Subheadline:
        return systemFont(11);
    case TextStyle::Footnote:
    case TextStyle::Caption:
        return systemFont(10);
    case TextStyle::Caption2:
        return systemFont(10, QFont::Medium);
    }
    // Reached only for a value outside the enumerators, which falls back to Body.
    return systemFont(13);
}

void applyApplicationFont() {
    QGuiApplication::setFont(textFont(TextStyle::Body));
}

QFont monospacedFont(TextStyle style) {
    QFont font = textFont(style);
    // Only the family changes; the style's size and weight stay.
    font.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    return font;
}

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    // A pixel size rather than a point size, so text keeps its size in logical pixels whatever the
    // screen's DPI.
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace Typography
