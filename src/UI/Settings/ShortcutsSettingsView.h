#pragma once

#include "UI/Settings/SettingsPage.h"

#include <functional>

class CalloutReveal;
class GlobalShortcuts;
class Preferences;

// The Shortcuts settings pane: what to hold to record (with the Fn key advice while Fn is chosen),
// the tap-to-toggle shortcut and pausing the shortcut.
class ShortcutsSettingsView : public SettingsPage {
    Q_OBJECT

public:
    ShortcutsSettingsView(Preferences& preferences, GlobalShortcuts& shortcuts,
                          std::function<void()> openKeyboardSettings, QWidget* parent = nullptr);

    CalloutReveal* globeCallout() const { return m_globeCallout; }

private:
    Preferences& m_preferences;
    CalloutReveal* m_globeCallout;
};
