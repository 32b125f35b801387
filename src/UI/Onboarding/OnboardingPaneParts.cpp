/*
 * Factories for the labels that several onboarding panes share. Each label is parented to the
 * widget passed in, which owns it.
 */
#include "UI/Onboarding/OnboardingPaneParts.h"

#include "Style/BrandColors.h"
#include "Style/Icons.h"

#include <QLabel>

namespace OnboardingPaneParts {

QLabel* createHeading(const QString& text, QWidget* parent, TextStyle style) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    // Word wrap lets a long heading break over lines instead of widening the fixed-size window.
    label->setWordWrap(true);
    auto font = Typography::textFont(style);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QLabel* createHeroSymbol(const QString& symbol, QWidget* parent) {
    constexpr int kSide = 68;
    auto* label = new QLabel(parent);
    label->setObjectName("heroSymbol");
    // The pixmap is rendered at the label's device pixel ratio, so it stays sharp on high-density
    // screens. The fixed size below matches its 68 px side.
    label->setPixmap(Icons::pixmap(symbol, kSide, Color::brandCoral(), label->devicePixelRatioF()));
    label->setFixedSize(kSide, kSide);
    return label;
}

} // namespace OnboardingPaneParts
