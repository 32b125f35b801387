/*
 * Draws a spinner whose angle comes from a clock restarted on each show, so every paint reads the
 * time rather than counting frames; the 16 ms timer only asks for repaints, and it runs from show
 * to hide.
 */
#include "UI/Widgets/BusyIndicator.h"

#include "UI/Widgets/ViewStyle.h"

#include <QPainter>

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSide, kSide);
    m_frameTimer.setInterval(16);
    connect(&m_frameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    constexpr qreal kLineWidth = 3;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    auto color = palette().color(QPalette::WindowText);
    color.setAlphaF(color.alphaF() * static_cast<float>(kSecondaryOpacity));
    QPen pen(color, kLineWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The position within the current second: at 250 ms the start is (90 − 90)·16 = 0, three
    // o'clock; an unstarted clock draws at twelve o'clock.
    const qint64 turnMs = m_clock.isValid() ? m_clock.elapsed() % 1000 : 0;
    // Qt counts angles anticlockwise in sixteenths of a degree; the ring turns clockwise.
    const int start = static_cast<int>(90 - turnMs * 360 / 1000) * 16;
    // Half the pen width plus a pixel keeps the round-capped stroke inside the widget.
    const qreal inset = kLineWidth / 2 + 1;
    painter.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), start, -270 * 16);
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_clock.start();
    m_frameTimer.start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_frameTimer.stop();
}
