/*
 * Style helpers: one fades a widget's window text by scaling its alpha, the other makes a
 * one-pixel horizontal rule faded the same way.
 */
#include "UI/ViewStyle.h"

#include <QFrame>

void setTextOpacity(QWidget& widget, qreal opacity) {
    auto palette = widget.palette();
    // Each colour group on its own, so disabled text stays greyed out.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        auto color = palette.color(group, QPalette::WindowText);
        // For example, alpha 1.0 with an opacity of 0.15 becomes 0.15.
        color.setAlphaF(color.alphaF() * static_cast<float>(opacity));
        palette.setColor(group, QPalette::WindowText, color);
    }
    widget.setPalette(palette);
}

QFrame* createDivider(QWidget* parent) {
    auto* divider = new QFrame(parent);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    // Fades the rule's WindowText colour to 15 percent of its alpha.
    setTextOpacity(*divider, 0.15);
    return divider;
}
