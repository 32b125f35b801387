#include "UI/Widgets/RoundedCard.h"

#include "UI/Widgets/ViewStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kPadding = 10;
constexpr qreal kCornerRadius = 10;
// Secondary text colour, faded again: a tint of the text colour rather than a colour of its own.
constexpr qreal kFillOpacity = 0.08;

} // namespace

RoundedCard::RoundedCard(QWidget* parent) : QWidget(parent) {
    setContentsMargins(kPadding, kPadding, kPadding, kPadding);
}

void RoundedCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    auto fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(fill.alphaF() * static_cast<float>(kSecondaryOpacity * kFillOpacity));
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(path, fill);
}
