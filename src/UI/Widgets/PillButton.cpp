/*
 * Paints a pill-shaped button itself: the fill, an optional border inside the edge, the centred
 * text and the style's focus frame while focused. sizeHint fits the text plus fixed paddings, and
 * the fixed size policy keeps layouts from stretching it.
 */
#include "UI/Widgets/PillButton.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

namespace {
constexpr int kHorizontalPadding = 10;
constexpr int kVerticalPadding = 4;
} // namespace

PillButton::PillButton(QWidget* parent) : QAbstractButton(parent) {
    // Fixed both ways, the button keeps its sizeHint in any layout.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PillButton::setColors(const QColor& fill, const QColor& border) {
    m_fill = fill;
    m_border = border;
    update();
}

QSize PillButton::sizeHint() const {
    const auto metrics = fontMetrics();
    // Text 60 px wide in a font 16 px high gives 60 + 20 = 80 by 16 + 8 = 24.
    return {metrics.horizontalAdvance(text()) + 2 * kHorizontalPadding,
            metrics.height() + 2 * kVerticalPadding};
}

void PillButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath fill;
    fill.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(fill, m_fill);
    // The default transparent border, alpha 0, skips the stroke entirely.
    if (m_border.alpha() > 0) {
        // Stroked on the rectangle inset by half the width, so the whole line lies inside the edge.
        const qreal inset = kBorderWidth / 2;
        QPainterPath border;
        // Shrinking the radius by the inset keeps the stroke's corners parallel to the fill's.
        border.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kCornerRadius - inset,
                              kCornerRadius - inset);
        painter.strokePath(border, QPen(m_border, kBorderWidth));
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The focus frame sits 2 px inside the pill's edge, inside the border.
        focus.rect = rect().adjusted(2, 2, -2, -2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}
