#pragma once

#include "UI/Settings/SettingsPage.h"
#include "UI/Widgets/CompositorBindingCard.h"

#include <functional>
#include <optional>

class CalloutReveal;
class GlobalShortcuts;
class Preferences;

// The Shortcuts settings pane: what to hold to record (with the Fn key advice while Fn is chosen),
// the tap-to-toggle shortcut and pausing the shortcut. Where the compositor binds the keys, the lines to
// bind them take the place of the recorders, which could not grab anything there.
class ShortcutsSettingsView : public SettingsPage {
    Q_OBJECT

public:
    ShortcutsSettingsView(Preferences& preferences, GlobalShortcuts& shortcuts,
                          std::function<void()> openKeyboardSettings,
                          std::optional<CompositorBindingSource> bindings = std::nullopt,
                          QWidget* parent = nullptr);

    // Nothing where the compositor binds the keys.
    CalloutReveal* globeCallout() const { return m_globeCallout; }

private:
    void addRecorders(GlobalShortcuts& shortcuts, std::function<void()> openKeyboardSettings);
    void addBindings(GlobalShortcuts& shortcuts, CompositorBindingSource bindings);

    Preferences& m_preferences;
    CalloutReveal* m_globeCallout = nullptr;
};
