#pragma once

#include "HUD/HUDState.h"

#include <QElapsedTimer>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <array>

class HUDController;

// Geometry and timing of the overlay's drawings, as plain functions of time and state.
namespace HUDViewGeometry {

// "m:ss" of whole elapsed seconds while recording or transcribing, "0:00" while preparing.
QString elapsedText(HUDState state, double elapsed);
// Height fraction of the preparing bars at time t (seconds), breathing once per second.
double pulseFraction(double t);
// Height fraction of a level bar: never below the 0.12 baseline.
double levelFraction(double band);
struct Dot {
    double rise;
    double opacity;
};
// The transcribing dot i at time t: how far it is lifted (points) and its opacity.
Dot transcribingDot(int index, double t);
// The angle (degrees) where the border's colour wheel starts at time t.
double borderStartAngle(double t);

} // namespace HUDViewGeometry

// Draws the dark card, its turning rainbow border, the phase indicator and the elapsed time.
// Animates every frame while visible and not at all while hidden.
class HUDView : public QWidget {
    Q_OBJECT

public:
    HUDView(HUDController& controller, QWidget* parent);

    // The pixels the card covers, for a window shape where translucency is not drawn.
    QRegion cardRegion() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct BarAnimation {
        double from = 0.12;
        double to = 0.12;
        qint64 startedAtMs = 0;
    };

    void retargetLevelBars();
    double animatedLevelFraction(size_t index) const;

    HUDController& m_controller;
    QTimer m_frameTimer;
    QElapsedTimer m_clock;
    std::array<BarAnimation, 7> m_bars{};
};
