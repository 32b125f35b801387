/*
 * Drives the overlay through its states and keeps the meters the view draws. Each show advances a
 * showing counter, so a caller holding the number from showTranscribing can hide only when nothing
 * else was shown since. A separate placement counter, advanced by each placement and each hide,
 * drops caret answers that arrive too late. A 100 ms timer refreshes the elapsed seconds while
 * recording, and the level and band meters arrive from the recorder and are smoothed here.
 */
#include "HUD/HUDController.h"

#include "Core/Deliver.h"
#include "Core/Outcome.h"
#include "HUD/HUDPanel.h"
#include "HUD/HUDPlacement.h"
#include "Platform/Windows/OverlaySurface.h"
#include "Storage/Preferences.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

HUDController::HUDController(Preferences& preferences, std::unique_ptr<HUDAnchorSource> anchorSource,
                             OverlaySurface* overlaySurface, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_anchorSource(std::move(anchorSource)),
      m_overlaySurface(overlaySurface) {
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The timer can still be running from an earlier recording when showPreparing clears the
        // start time; elapsed then stays at zero.
        if (!m_startTime)
            return;
        // Milliseconds become fractional seconds, e.g. 2500 ms gives 2.5.
        m_elapsed = m_startTime->msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
        Q_EMIT elapsedChanged(m_elapsed);
    });
}

HUDController::~HUDController() = default;

void HUDController::showPreparing() {
    // Counted even when the HUD is turned off, so a hide(Showing) from an earlier showing still
    // becomes stale.
    ++m_showing;
    if (!m_preferences.showHUD())
        return;
    ensurePanel();
    setState(HUDState::Preparing);
    resetMeters(std::nullopt);
    placeAndFadeIn();
}

void HUDController::showRecording() {
    ++m_showing;
    if (!m_preferences.showHUD())
        return;
    // The panel is placed and faded in only when none exists yet; a panel that already exists
    // keeps its current position.
    if (!m_panel) {
        ensurePanel();
        placeAndFadeIn();
    }
    setState(HUDState::Recording);
    // The meters restart from zero, with the elapsed time counted from now.
    resetMeters(QDateTime::currentDateTimeUtc());
    startTimer();
}

HUDController::Showing HUDController::showTranscribing() {
    // No preference check here: the state changes whether or not a panel exists.
    setState(HUDState::Transcribing);
    stopTimer();
    // Pre-increment returns the new count, e.g. after two shows this returns 3, the number the
    // caller later passes to hide.
    return ++m_showing;
}

void HUDController::hide() {
    // A placement still waiting for the caret must not bring the panel back.
    ++m_placement;
    setState(HUDState::Hidden);
    stopTimer();
    if (m_panel)
        m_panel->fadeOut();
}

void HUDController::hide(Showing showing) {
    // Any later show has raised m_showing, so this stale hide does nothing.
    if (showing == m_showing)
        hide();
}

void HUDController::pushLevel(float level) {
    // Rotating left by one drops the oldest of the 12 levels from the front, and the newest is
    // written at the back.
    std::rotate(m_levels.begin(), m_levels.begin() + 1, m_levels.end());
    m_levels.back() = level;
    Q_EMIT levelsChanged();
}

void HUDController::pushBands(const QVector<float>& bands) {
    // A band array of any size other than the 7 displayed bands is ignored.
    if (bands.size() != static_cast<qsizetype>(m_bandLevels.size()))
        return;
    BandLevels smoothed;
    for (size_t i = 0; i < smoothed.size(); ++i) {
        // The gain is applied and the result capped at 1, e.g. 0.5 gives 0.7 and 0.8 gives 1.0.
        double target = std::min(bands[static_cast<qsizetype>(i)] * kDisplayGain, 1.0);
        double current = m_bandLevels[i];
        // Rising bands follow quickly and falling ones slowly: current 0.2 toward 0.7 gives 0.625,
        // while 0.625 toward 0.1 gives 0.4675.
        double weight = current < target ? kAttackWeight : kReleaseWeight;
        smoothed[i] = target * weight + current * (1 - weight);
    }
    // The array is assigned only after the loop, so each band is smoothed from its previous value.
    m_bandLevels = smoothed;
    Q_EMIT bandLevelsChanged();
}

void HUDController::setState(HUDState state) {
    m_state = state;
    Q_EMIT stateChanged(state);
}

void HUDController::resetMeters(std::optional<QDateTime> startTime) {
    m_elapsed = 0;
    m_startTime = std::move(startTime);
    m_levels.fill(0);
    // Every meter and the elapsed time are emitted, so the view redraws them empty.
    m_bandLevels.fill(0);
    Q_EMIT elapsedChanged(m_elapsed);
    Q_EMIT levelsChanged();
    Q_EMIT bandLevelsChanged();
}

void HUDController::ensurePanel() {
    // No panel where nothing could show it (GNOME): the state still reaches the tray and the sounds.
    if (m_overlaySurface && !m_overlaySurface->reachesTheScreen())
        return;
    // Created once and kept across hides; fadeOut only takes it off the screen.
    if (!m_panel)
        m_panel = std::make_unique<HUDPanel>(*this, m_overlaySurface);
}

void HUDController::placeAndFadeIn() {
    // The number is captured so that a hide or a newer placement, both of which raise m_placement,
    // discards this answer.
    const auto placement = ++m_placement;
    auto focus = m_anchorSource->focusRectangles();
    // A source that knows at once (no accessibility bus) places the panel at once.
    if (focus.isFinished()) {
        // A finished future may hold no result; empty rectangles then leave the mouse or the
        // bottom centre to decide.
        placeAt(focus.resultCount() > 0 ? focus.result() : FocusRectangles{});
        return;
    }
    // A later answer arrives through deliver on this object, and a failed answer places the panel
    // as if nothing were known.
    deliver(focus, this, [this, placement](const Outcome<FocusRectangles>& answer) {
        if (placement == m_placement)
            placeAt(answer.hasValue() ? answer.value() : FocusRectangles{});
    });
}

void HUDController::placeAt(const FocusRectangles& focus) {
    // There is no panel when the overlay surface cannot reach the screen.
    if (!m_panel)
        return;
    const auto anchor = HUDPlacement::anchorRectangle(focus, m_anchorSource->mousePosition());
    // The screen under the anchor's centre is used, else the primary screen; with no screen at all
    // the panel is not shown.
    auto* screen = anchor ? QGuiApplication::screenAt(anchor->center().toPoint()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Nothing tells where the user is typing: the bottom centre of the screen, where one looks for it.
    m_panel->showAt(anchor ? HUDPlacement::panelFrame(*anchor, screen->availableGeometry())
                           : HUDPlacement::bottomCentreFrame(screen->availableGeometry()));
}

void HUDController::startTimer() {
    // Stopping first restarts the 100 ms interval from now.
    m_timer.stop();
    m_timer.start();
}

void HUDController::stopTimer() {
    m_timer.stop();
}
