#pragma once

#include "UI/Widgets/DampedSpring.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

// The live input level while recording: two translucent coral circles that swell with the level on
// springs, around an opaque one carrying the waveform symbol, whose bars light up one after another.
// It animates only while shown, and its circles only until their springs come to rest.
class LevelVisual : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSide = 320;
    static constexpr int kBarCount = 5;

    explicit LevelVisual(QWidget* parent = nullptr);

    // 0 to 1.
    void setLevel(float level);

    double outerDiameter() const { return m_outer.value(); }
    double middleDiameter() const { return m_middle.value(); }
    bool isAnimatingCircles() const { return m_frameTimer.isActive(); }
    bool isAnimatingSymbol() const { return m_barTimer.isActive(); }
    // The waveform bar drawn at full opacity, 0 to kBarCount - 1.
    int litBar() const { return m_litBar; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startCircles();
    void advanceFrame();
    void advanceBar();

    DampedSpring m_outer;
    DampedSpring m_middle;
    QTimer m_frameTimer;
    QElapsedTimer m_frameClock;
    QTimer m_barTimer;
    int m_litBar = 0;
    int m_barDirection = 1;
};
