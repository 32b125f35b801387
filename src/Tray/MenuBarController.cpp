/*
 * Shows the application as a tray icon whose glyph, tint, pulse and tooltip follow the recorder,
 * the HUD and the pause preference. refreshIcon derives one IconState from those sources on each
 * of their signals and redraws only when that state changes, starting a sine opacity pulse for
 * recording and transcribing. The setters for model failures, shortcut problems and typing consent
 * only rebuild the tooltip, and only once a state exists. install must run first: until then
 * applyIcon has no icon to update. The menu is rebuilt every time it is about to show, and each
 * item forwards its MenuBarAction to the dispatch callback.
 */
#include "Tray/MenuBarController.h"

#include "Audio/AudioRecorder.h"
#include "Core/BundleInfo.h"
#include "HUD/HUDController.h"
#include "Input/GlobalShortcuts.h"
#include "Storage/Preferences.h"
#include "Style/BrandColors.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QThread>
#include <cmath>

namespace {

// The glyph is laid out on a 22-unit square and scaled to whatever size it is drawn at; kTick is
// one animation step of 1/30 s.
constexpr double kDesignGrid = 22;
constexpr double kTick = 1.0 / 30;

QColor transcribingColor() {
    return QColor::fromRgbF(0.894f, 0.714f, 0.227f, 1.0f);
}

// Adds a rounded rectangle given in the glyph's bottom-left design coordinates.
void addRoundedRect(QPainterPath& path, double x, double y, double width, double height, double radius) {
    // Design y counts up from the bottom: a rectangle at y 4.5 with height 14 has its top at 22 -
    // 4.5 - 14 = 3.5 in painter coordinates.
    path.addRoundedRect(QRectF(x, kDesignGrid - y - height, width, height), radius, radius);
}

QPointF designPoint(double x, double y) {
    // Flips only y: (6.2, 5.2) becomes (6.2, 16.8).
    return {x, kDesignGrid - y};
}

} // namespace

MenuBarController::MenuBarController(Dependencies dependencies, std::function<void(MenuBarAction)> dispatch,
                                     QObject* parent)
    : QObject(parent), m_env(std::move(dependencies)), m_dispatch(std::move(dispatch)) {
    // 1/30 s × 1000 = 33.3, rounded to a 33 ms interval.
    m_animationTimer.setInterval(static_cast<int>(std::lround(kTick * 1000)));
    connect(&m_animationTimer, &QTimer::timeout, this, [this] {
        // The phase advances by a fixed step per timeout, not by measured time, so a late timer
        // slows the pulse rather than skipping ahead.
        m_animationPhase += kTick;
        // The sine is mapped into 0..1, so opacity swings between base and base + amplitude once
        // every period seconds.
        m_opacity = m_pulse.base +
                    m_pulse.amplitude * (std::sin(2 * M_PI * m_animationPhase / m_pulse.period) * 0.5 + 0.5);
        applyIcon();
    });
}

MenuBarController::~MenuBarController() = default;

void MenuBarController::install() {
    // A left-click (Trigger) pops up the same context menu at the cursor; the first icon is drawn
    // before the item is shown, and the watchers connect last.
    m_statusItem = std::make_unique<QSystemTrayIcon>();
    connect(&m_menu, &QMenu::aboutToShow, this, &MenuBarController::rebuildMenu);
    m_statusItem->setContextMenu(&m_menu);
    connect(m_statusItem.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    m_menu.popup(QCursor::pos());
            });
    refreshIcon();
    m_statusItem->show();
    observeState();
}

void MenuBarController::observeState() {
    // An application-wide filter is needed to see palette changes, which eventFilter answers by
    // redrawing.
    qApp->installEventFilter(this);
    connect(&m_env.hud, &HUDController::stateChanged, this, &MenuBarController::refreshIcon);
    connect(&m_env.preferences, &Preferences::changed, this, &MenuBarController::refreshIcon);
    connect(&m_env.recorder, &AudioRecorder::isRecordingChanged, this, &MenuBarController::refreshIcon);
}

MenuBarController::IconState MenuBarController::currentIconState() const {
    // Pause outranks everything; Preparing counts as recording, and a hidden HUD falls back to the
    // recorder's own flag.
    if (m_env.preferences.shortcutPaused())
        return IconState::Paused;
    switch (m_env.hud.state()) {
    case HUDState::Preparing:
    case HUDState::Recording:
        return IconState::Recording;
    case HUDState::Transcribing:
        return IconState::Transcribing;
    case HUDState::Hidden:
        break;
    }
    return m_env.recorder.isRecording() ? IconState::Recording : IconState::Idle;
}

QString MenuBarController::statusText(IconState state) const {
    switch (state) {
    case IconState::Idle:
        // Only the idle state mentions model failures; the other states name themselves.
        return m_modelFailures.isEmpty() ? "Ready" : "Models unavailable";
    case IconState::Recording:
        return "Recording";
    case IconState::Transcribing:
        return "Transcribing";
    case IconState::Paused:
        return "Paused";
    }
    return {};
}

QString MenuBarController::toolTipFor(IconState state) const {
    // One extra line per model failure, per shortcut problem and for missing typing consent.
    QString text = appDisplayName() + " • " + statusText(state);
    for (const auto& failure : m_modelFailures)
        text += "\n" + failure;
    for (const auto& [name, problem] : m_shortcutProblems)
        text += "\n" + problem;
    if (m_typingConsentMissing)
        text += "\nNot allowed to type into other applications: transcripts stay on the clipboard";
    return text;
}

void MenuBarController::setTypingConsentMissing(bool missing) {
    m_typingConsentMissing = missing;
    // Before the first refreshIcon there is no state, so the flag is only stored and the tooltip
    // picks it up on that refresh.
    if (!m_iconState)
        return;
    m_toolTip = toolTipFor(*m_iconState);
    applyIcon();
}

void MenuBarController::setShortcutProblem(const QString& name, const QString& text) {
    // Keyed by name, so each shortcut has at most one problem and empty text clears it.
    if (text.isEmpty())
        m_shortcutProblems.erase(name);
    else
        m_shortcutProblems[name] = text;
    if (!m_iconState)
        return;
    m_toolTip = toolTipFor(*m_iconState);
    applyIcon();
}

void MenuBarController::setModelStates(const ModelManagerState& speech, const ModelManagerState& cleanup) {
    QStringList failures;
    if (speech.kind == ModelManagerState::Kind::Failed)
        failures << "Speech model: " + speech.message;
    if (cleanup.kind == ModelManagerState::Kind::Failed)
        failures << "Cleanup model: " + cleanup.message;
    // An unchanged list skips the redraw; a change updates the tooltip and status text but not the
    // icon state.
    if (failures == m_modelFailures)
        return;
    m_modelFailures = failures;
    if (!m_iconState)
        return;
    m_toolTip = toolTipFor(*m_iconState);
    applyIcon();
}

void MenuBarController::refreshIcon() {
    auto state = currentIconState();
    // An unchanged state returns early, so the pulse is not restarted and its phase continues.
    if (m_iconState == state)
        return;
    m_iconState = state;
    m_toolTip = toolTipFor(state);
    redrawIcon();
    stopAnimation();
    // stopAnimation has just set 1; paused then dims the still glyph to 0.45.
    m_opacity = state == IconState::Paused ? 0.45 : 1;
    if (state == IconState::Recording)
        startAnimation({0.55, 0.45, 0.9});
    else if (state == IconState::Transcribing)
        startAnimation({0.7, 0.3, 1.4});
    applyIcon();
}

void MenuBarController::redrawIcon() {
    // Black marks a template tint: idle and paused stay black and are recoloured below.
    QColor tint = Qt::black;
    if (m_iconState == IconState::Recording)
        tint = NativeColor::brandCoral();
    else if (m_iconState == IconState::Transcribing)
        tint = transcribingColor();
    // The panel's colour, not the application's: a light theme may sit on a dark panel.
    if (isTemplateTint(tint))
        tint = m_env.trayForeground().value_or(symbolicTint());
    // Drawn at 44 pixels, two per design unit; the description flag of statusImage is unused here.
    m_glyph = statusImage(tint, 44).image;
}

bool MenuBarController::eventFilter(QObject* watched, QEvent* event) {
    // A theme switch may have changed the panel's colours too.
    if (event->type() == QEvent::ApplicationPaletteChange && m_iconState) {
        redrawIcon();
        applyIcon();
    }
    return QObject::eventFilter(watched, event);
}

void MenuBarController::startAnimation(PulseStyle style) {
    m_pulse = style;
    m_animationPhase = 0;
    m_animationTimer.start();
}

void MenuBarController::stopAnimation() {
    m_animationTimer.stop();
    m_opacity = 1;
}

void MenuBarController::applyIcon() {
    if (!m_statusItem)
        return;
    // Each frame redraws the stored glyph at the current opacity onto a transparent image, leaving
    // m_glyph untouched.
    QImage faded(m_glyph.size(), QImage::Format_ARGB32_Premultiplied);
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(m_opacity);
    painter.drawImage(0, 0, m_glyph);
    painter.end();
    m_statusItem->setIcon(QIcon(QPixmap::fromImage(faded)));
    m_statusItem->setToolTip(m_toolTip);
}

MenuBarController::StatusImage MenuBarController::statusImage(const QColor& tint, int pixelSize) {
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawGlyph(painter, tint, QRectF(0, 0, pixelSize, pixelSize));
    painter.end();
    image.setText("Description", "Orlavine");
    return {image, isTemplateTint(tint)};
}

bool MenuBarController::isTemplateTint(const QColor& tint) {
    auto rgb = tint.toRgb();
    // Only exact zero red, green and blue count; alpha is ignored.
    return rgb.redF() == 0 && rgb.greenF() == 0 && rgb.blueF() == 0;
}

void MenuBarController::drawGlyph(QPainter& painter, const QColor& tint, const QRectF& target) {
    painter.save();
    painter.translate(target.topLeft());
    // With 44 pixels, each design unit becomes 2 pixels in both directions.
    painter.scale(target.width() / kDesignGrid, target.height() / kDesignGrid);
    QPainterPath path;
    // Odd-even filling cuts the bars, which lie wholly inside the rounded rectangle, out of it as
    // holes.
    path.setFillRule(Qt::OddEvenFill);
    addRoundedRect(path, 2, 4.5, 18, 14, 3.5);
    path.moveTo(designPoint(6.2, 5.2));
    path.lineTo(designPoint(3.4, 1.5));
    path.lineTo(designPoint(8.8, 5.2));
    path.closeSubpath();
    const struct {
        double x, y, height;
    } bars[] = {{4.7, 9.5, 4}, {7.45, 8, 7}, {10.2, 7, 9}, {12.95, 8, 7}, {15.7, 9.5, 4}};
    for (const auto& bar : bars)
        addRoundedRect(path, bar.x, bar.y, 1.6, bar.height, 0.8);
    painter.fillPath(path, tint);
    painter.restore();
}

QAction* MenuBarController::addAction(const QString& title, MenuBarAction action) {
    auto* item = m_menu.addAction(title);
    // Each item captures its own action, so one dispatch callback serves the whole menu.
    connect(item, &QAction::triggered, this, [this, action] { m_dispatch(action); });
    return item;
}

void MenuBarController::rebuildMenu() {
    // Menu changes must happen on the controller's thread; debug builds stop here otherwise.
    Q_ASSERT(QThread::currentThread() == thread());
    // Cleared on every show, so titles such as the header and Start/Stop Recording reflect the
    // state at that moment.
    m_menu.clear();
    const bool paused = m_env.preferences.shortcutPaused();
    auto* header = m_menu.addAction(statusText(currentIconState()));
    header->setEnabled(false);
    // The header is passed to the shortcuts object under "pushToTalk" only while shortcuts are not
    // paused.
    if (!paused)
        m_env.shortcuts.bindMenuItem("pushToTalk", header);
    m_menu.addSeparator();
    if (m_typingConsentMissing) {
        addAction("Allow Orlavine to Type into Other Applications…", MenuBarAction::AllowTyping);
        m_menu.addSeparator();
    }
    // The toggle item appears only when a toggleRecord shortcut is set, and its title follows the
    // recorder.
    if (m_env.shortcuts.shortcut("toggleRecord")) {
        addAction(m_env.recorder.isRecording() ? "Stop Recording" : "Start Recording",
                  MenuBarAction::StartToggleRecording);
        m_menu.addSeparator();
    }
    addAction("Quick Dictate", MenuBarAction::OpenQuickDictate);
    addAction("History", MenuBarAction::OpenHistory);
    // Ctrl+, and Ctrl+Q work only in the main window, so the tray shows no key for them.
    addAction("Settings…", MenuBarAction::OpenSettings);
    m_menu.addSeparator();
    addAction("Show Onboarding", MenuBarAction::OpenOnboarding);
    addAction("Reveal Logs in File Manager", MenuBarAction::RevealLogs);
    addAction("Check for Updates…", MenuBarAction::CheckForUpdates);
    m_menu.addSeparator();
    // The quit title uses the same display name as the tooltip.
    addAction("Quit " + appDisplayName(), MenuBarAction::Quit);
}
