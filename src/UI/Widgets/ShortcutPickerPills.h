#pragma once

#include <QWidget>

class GlobalShortcuts;
class PillButton;
class Preferences;
class ShortcutRecorder;

// What starts hold-to-record dictation: the Fn key, or the recorded "pushToTalk" shortcut. The choice
// is "useGlobeKey", read again whenever the preferences change; the chosen side has the coral border.
// While the Fn key is chosen the shortcut shows as a grey pill that chooses it again; while the
// shortcut is chosen its recorder takes the pill's place.
class ShortcutPickerPills : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kGlobeText = "Fn key";
    static constexpr const char* kNoShortcutText = "Not set";

    ShortcutPickerPills(Preferences& preferences, GlobalShortcuts& shortcuts, QWidget* parent = nullptr);

    PillButton* globePill() const { return m_globePill; }
    PillButton* shortcutPill() const { return m_shortcutPill; }
    // The recorder with the coral border over it.
    QWidget* recorderFrame() const { return m_recorderFrame; }

private:
    void refresh();

    Preferences& m_preferences;
    GlobalShortcuts& m_shortcuts;
    PillButton* m_globePill;
    PillButton* m_shortcutPill;
    QWidget* m_recorderFrame;
};
