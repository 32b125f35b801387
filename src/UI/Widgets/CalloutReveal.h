#pragma once

#include <QEasingCurve>
#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

// Brings a child in by fading it in while it slides down from the top edge, and takes it out the same
// way backwards: 180 ms, ease in and out. Its height is the revealed part of the child's height for
// the width, so the layout around it moves along.
class CalloutReveal : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal revealProgress READ revealProgress WRITE setRevealProgress)

public:
    static constexpr int kDurationMs = 180;
    // The curve of the reveal, for the changes that go with it.
    static QEasingCurve easeInOut();

    explicit CalloutReveal(QWidget* child, QWidget* parent = nullptr);

    // Animated moves start from wherever the last one has got to.
    void setRevealed(bool revealed, bool animated);
    bool isRevealed() const { return m_revealed; }

    qreal revealProgress() const { return m_progress; }
    void setRevealProgress(qreal progress);

    QPropertyAnimation* animation() const { return m_animation; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QWidget* m_child;
    QGraphicsOpacityEffect* m_opacity;
    QPropertyAnimation* m_animation;
    bool m_revealed = false;
    qreal m_progress = 0;
};
