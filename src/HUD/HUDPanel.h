#pragma once

#include <QPropertyAnimation>
#include <QWidget>

class HUDController;
class HUDView;

// The overlay window: frameless, always on top, click-through, never focused, on every workspace,
// outside the task bar and window cycling.
class HUDPanel : public QWidget {
    Q_OBJECT

public:
    explicit HUDPanel(HUDController& controller);

    // Moves the panel to frame and fades it in from fully transparent.
    void showAt(const QRectF& frame);
    // Fades the panel out, then takes it off the screen.
    void fadeOut();

protected:
    void showEvent(QShowEvent* event) override;

private:
    HUDView* m_view;
    QPropertyAnimation m_fade;
};
