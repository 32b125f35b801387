#pragma once

#include "Core/ModelManagerState.h"
#include "Tray/MenuBarAction.h"

#include <QColor>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class AudioRecorder;
class GlobalShortcuts;
class HUDController;
class Preferences;
class QSystemTrayIcon;

// The tray item: a speech-bubble glyph showing ready, paused, recording or transcribing, and a menu
// rebuilt each time it opens. It performs no action itself; every entry goes to dispatch.
class MenuBarController : public QObject {
    Q_OBJECT

public:
    enum class IconState { Idle, Recording, Transcribing, Paused };

    struct Dependencies {
        Preferences& preferences;
        HUDController& hud;
        AudioRecorder& recorder;
        GlobalShortcuts& shortcuts;
        // The colour the system tray asks icons to use, when it says.
        std::function<std::optional<QColor>()> trayForeground;
    };

    struct StatusImage {
        QImage image;
        // Drawn in black: shown in the desktop's foreground colour rather than as drawn.
        bool isTemplate = false;
    };

    MenuBarController(Dependencies dependencies, std::function<void(MenuBarAction)> dispatch,
                      QObject* parent = nullptr);
    ~MenuBarController() override;

    void install();
    // Recomputes the icon state; call when the recorder starts or stops.
    void refreshIcon();
    // A line for the tooltip about a global shortcut that does not work; an empty text clears it.
    void setShortcutProblem(const QString& name, const QString& text);
    // While the desktop's consent to typing into other applications is missing: a tooltip line, and a menu
    // entry that asks again.
    void setTypingConsentMissing(bool missing);
    // While either model manager has failed, the idle status says the models are unavailable and
    // the tooltip carries each failure's message.
    void setModelStates(const ModelManagerState& speech, const ModelManagerState& cleanup);

    static StatusImage statusImage(const QColor& tint, int pixelSize = 18);
    static void drawGlyph(QPainter& painter, const QColor& tint, const QRectF& target);
    // Black glyphs are templates: shown in the tray's foreground colour.
    static bool isTemplateTint(const QColor& tint);
    // A template glyph where the tray names no colour: readable on light and dark panels alike.
    static QColor symbolicTint() { return QColor(0x8C, 0x8C, 0x8C); }

    IconState currentIconState() const;
    std::optional<IconState> iconState() const { return m_iconState; }
    QString toolTip() const { return m_toolTip; }
    double opacity() const { return m_opacity; }
    bool isPulsing() const { return m_animationTimer.isActive(); }
    QMenu& menu() { return m_menu; }
    QSystemTrayIcon* trayIcon() const { return m_statusItem.get(); }

    void rebuildMenu();

private:
    struct PulseStyle {
        double base;
        double amplitude;
        double period;
    };

    bool eventFilter(QObject* watched, QEvent* event) override;
    void observeState();
    void redrawIcon();
    void startAnimation(PulseStyle style);
    void stopAnimation();
    void applyIcon();
    // The state's word, shared by the tooltip and the menu's header.
    QString statusText(IconState state) const;
    QString toolTipFor(IconState state) const;
    QAction* addAction(const QString& title, MenuBarAction action);

    Dependencies m_env;
    std::function<void(MenuBarAction)> m_dispatch;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    QMenu m_menu;
    std::optional<IconState> m_iconState;
    QStringList m_modelFailures;
    QTimer m_animationTimer;
    double m_animationPhase = 0;
    PulseStyle m_pulse{1, 0, 1};
    double m_opacity = 1;
    QString m_toolTip;
    std::map<QString, QString> m_shortcutProblems;
    bool m_typingConsentMissing = false;
    // The current state's glyph at full opacity; the pulse only fades it.
    QImage m_glyph;
};
