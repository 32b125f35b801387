#pragma once

#include "HUD/HUDAnchorSource.h"
#include "HUD/HUDState.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <array>
#include <memory>
#include <optional>

class HUDPanel;
class OverlaySurface;
class Preferences;

// The overlay's state and its window: preparing, recording with levels and elapsed time,
// transcribing, hidden. Main thread only.
class HUDController : public QObject {
    Q_OBJECT

public:
    using Levels = std::array<float, 12>;
    using BandLevels = std::array<double, 7>;

    static constexpr double kDisplayGain = 1.4;
    static constexpr double kAttackWeight = 0.85;
    static constexpr double kReleaseWeight = 0.3;

    // With an overlay surface (which outlives the controller), the panel draws on it instead of a window.
    HUDController(Preferences& preferences, std::unique_ptr<HUDAnchorSource> anchorSource,
                  OverlaySurface* overlaySurface = nullptr, QObject* parent = nullptr);
    ~HUDController() override;

    HUDState state() const { return m_state; }
    double elapsed() const { return m_elapsed; }
    const Levels& levels() const { return m_levels; }
    const BandLevels& bandLevels() const { return m_bandLevels; }
    // The window, once the first show has created it.
    HUDPanel* panel() const { return m_panel.get(); }

    // Every show starts a new showing; whoever shows may hide only their own.
    using Showing = quint64;

    void showPreparing();
    void showRecording();
    Showing showTranscribing();
    void hide();
    // Hides only when nothing was shown since `showing`.
    void hide(Showing showing);

    // Fed by the recorder, one call per audio buffer.
    void pushLevel(float level);
    void pushBands(const QVector<float>& bands);

Q_SIGNALS:
    void stateChanged(HUDState state);
    void elapsedChanged(double elapsed);
    void levelsChanged();
    void bandLevelsChanged();

private:
    void setState(HUDState state);
    void resetMeters(std::optional<QDateTime> startTime);
    void ensurePanel();
    // Asks where the caret is and shows the panel there once the answer is in.
    void placeAndFadeIn();
    void placeAt(const FocusRectangles& focus);
    void startTimer();
    void stopTimer();

    HUDState m_state = HUDState::Hidden;
    Showing m_showing = 0;
    // Each placement and each hide; a placement whose answer comes after another one is dropped.
    quint64 m_placement = 0;
    double m_elapsed = 0;
    Levels m_levels{};
    BandLevels m_bandLevels{};
    Preferences& m_preferences;
    std::unique_ptr<HUDAnchorSource> m_anchorSource;
    OverlaySurface* m_overlaySurface;
    std::unique_ptr<HUDPanel> m_panel;
    QTimer m_timer;
    std::optional<QDateTime> m_startTime;
};
