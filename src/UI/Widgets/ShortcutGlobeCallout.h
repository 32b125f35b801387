#pragma once

#include <QWidget>
#include <functional>

// Advice shown while the Fn key starts dictation: many keyboards never send Fn on its own, so it says
// which keys Orlavine hears and offers the desktop's keyboard settings.
class ShortcutGlobeCallout : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kTitle = "One quick keyboard check";
    static constexpr const char* kAdvice = "Many keyboards handle Fn themselves and never send it: Orlavine "
                                           "hears it only where it arrives as “XF86Fn” or “XF86WakeUp”.";
    static constexpr const char* kReassurance =
        "If holding Fn starts nothing, use a recorded shortcut instead — fn-shortcuts like fn-F2 still work.";
    static constexpr const char* kButton = "Open Keyboard Settings";

    explicit ShortcutGlobeCallout(std::function<void()> openKeyboardSettings, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
