#include "UI/Widgets/ViewStyle.h"

#include <QFrame>
#include <QLabel>

void setTextOpacity(QWidget& widget, qreal opacity) {
    auto palette = widget.palette();
    // Each colour group on its own, so disabled text stays greyed out.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        auto color = palette.color(group, QPalette::WindowText);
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
    setTextOpacity(*divider, 0.15);
    return divider;
}

QLabel* createWrappedLabel(const QString& text, TextStyle style, qreal opacity, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Typography::textFont(style));
    if (opacity < 1)
        setTextOpacity(*label, opacity);
    return label;
}
