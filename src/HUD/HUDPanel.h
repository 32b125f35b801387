#pragma once

#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

class HUDController;
class HUDView;
class OverlaySurface;

// The overlay window: frameless, always on top, click-through, never focused, on every workspace,
// outside the task bar and window cycling. Given a compositor's overlay surface, it shows no window of its
// own: each frame of the view goes to the surface instead.
class HUDPanel : public QWidget {
    Q_OBJECT

public:
    // The surface, when given, outlives the panel.
    explicit HUDPanel(HUDController& controller, OverlaySurface* surface = nullptr);

    // Moves the panel to frame and fades it in from fully transparent.
    void showAt(const QRectF& frame);
    // Fades the panel out, then takes it off the screen.
    void fadeOut();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void pushFrame();

    HUDView* m_view;
    QPropertyAnimation m_fade;
    OverlaySurface* m_surface;
    QTimer m_frames;
};
