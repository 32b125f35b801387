/*
 * Reveals its child through one progress value from 0 to 1: the animation writes it,
 * setRevealProgress turns it into the effect's opacity, the child's position and this widget's
 * fixed height, and the end of a closing animation hides the widget.
 */
#include "UI/Widgets/CalloutReveal.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QtMath>

CalloutReveal::CalloutReveal(QWidget* child, QWidget* parent)
    : QWidget(parent), m_child(child), m_opacity(new QGraphicsOpacityEffect(this)),
      m_animation(new QPropertyAnimation(this, "revealProgress", this)) {
    m_child->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setGraphicsEffect(m_opacity);
    m_animation->setEasingCurve(easeInOut());
    // Hiding waits for the closing animation to end, so the child stays visible while it slides
    // out.
    connect(m_animation, &QPropertyAnimation::finished, this, [this] {
        if (!m_revealed)
            hide();
    });
    setRevealProgress(0);
    hide();
}

QEasingCurve CalloutReveal::easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment({0.42, 0}, {0.58, 1}, {1, 1});
    return curve;
}

void CalloutReveal::setRevealed(bool revealed, bool animated) {
    if (revealed == m_revealed)
        return;
    m_revealed = revealed;
    m_animation->stop();
    const qreal target = revealed ? 1 : 0;
    if (revealed)
        show();
    if (!animated) {
        setRevealProgress(target);
        setVisible(revealed);
        return;
    }
    // The duration scales with the distance left: closing from progress 0.5 takes round(180 × 0.5)
    // = 90 ms.
    m_animation->setDuration(qRound(kDurationMs * qAbs(target - m_progress)));
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(target);
    m_animation->start();
}

void CalloutReveal::setRevealProgress(qreal progress) {
    m_progress = progress;
    m_opacity->setOpacity(progress);
    place();
}

void CalloutReveal::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void CalloutReveal::place() {
    // The child keeps its full height and slides: only its lower part shows while it comes in.
    const int full = m_child->heightForWidth(width());
    // A widget without height-for-width answers -1, so its size hint's height is used instead.
    const int childHeight = full > 0 ? full : m_child->sizeHint().height();
    // For a child 80 px tall at progress 0.25, shown is 20 and the child's top is at -60, so its
    // bottom 20 px show.
    const int shown = qRound(childHeight * m_progress);
    m_child->setGeometry(0, shown - childHeight, width(), childHeight);
    setFixedHeight(shown);
}
