/*
 * Implements a push button whose prominent look takes a coral background with accent text. It can
 * show a symbol pixmap tinted in its text colour. Both size hints are padded by the label margins
 * and held at a minimum height.
 */
#include "UI/Widgets/ActionButton.h"

#include "Style/BrandColors.h"
#include "Style/Icons.h"
#include "Style/Ink.h"

#include <algorithm>

ActionButton::ActionButton(const QString& text, const QString& symbol, Look look, QMargins labelMargins,
                           QWidget* parent)
    // An ampersand in a label is meant as one, not as a mnemonic marker.
    : QPushButton(QString(text).replace(u'&', QStringLiteral("&&")), parent), m_labelMargins(labelMargins) {
    auto colors = palette();
    if (look == Look::Prominent) {
        colors.setColor(QPalette::Button, Color::brandCoral());
        colors.setColor(QPalette::ButtonText, Ink::onAccent());
        setPalette(colors);
    }
    if (!symbol.isEmpty()) {
        // The symbol takes the ButtonText colour set above, so a prominent button's symbol matches
        // its text. It is rendered at the widget's current device pixel ratio.
        setIcon(Icons::pixmap(symbol, kSymbolSide, colors.color(QPalette::ButtonText), devicePixelRatioF()));
        setIconSize(QSize(kSymbolSide, kSymbolSide));
    }
}

ActionButton* ActionButton::bordered(const QString& text, QWidget* parent) {
    // Standard look, no symbol, and 10 pixels on each side of the label.
    return new ActionButton(text, {}, Look::Standard, kBorderedPadding, parent);
}

QSize ActionButton::grown(QSize size) const {
    // For example, a 60×22 hint with the bordered margins becomes 80×22, and then the height is
    // raised to 28.
    size = size.grownBy(m_labelMargins);
    return {size.width(), std::max(size.height(), kMinimumHeight)};
}

QSize ActionButton::sizeHint() const {
    return grown(QPushButton::sizeHint());
}

QSize ActionButton::minimumSizeHint() const {
    return grown(QPushButton::minimumSizeHint());
}
