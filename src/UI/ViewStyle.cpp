#include "UI/ViewStyle.h"

#include <QFrame>

void setTextOpacity(QWidget& widget, qreal opacity) {
    auto palette = widget.palette();
    auto color = palette.color(QPalette::WindowText);
    color.setAlphaF(color.alphaF() * static_cast<float>(opacity));
    palette.setColor(QPalette::WindowText, color);
    widget.setPalette(palette);
}

QFrame* createDivider(QWidget* parent) {
    auto* divider = new QFrame(parent);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    setTextOpacity(*divider, 0.15);
    return divider;
}
