/*
 * Pads the contents by kPadding on every side and paints the whole rectangle as an antialiased
 * rounded panel in the palette's card fill.
 */
#include "UI/Widgets/RoundedCard.h"

#include "Style/Ink.h"
#include "UI/Widgets/ViewStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kPadding = 10;
constexpr qreal kCornerRadius = 10;

} // namespace

RoundedCard::RoundedCard(QWidget* parent) : QWidget(parent) {
    setContentsMargins(kPadding, kPadding, kPadding, kPadding);
}

void RoundedCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto fill = Ink::cardFill(palette());
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(path, fill);
}
