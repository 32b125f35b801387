#pragma once

#include "UI/Settings/SettingsPage.h"
#include "UI/Widgets/CompositorBindingCard.h"

#include <functional>
#include <optional>

class CalloutReveal;
class GlobalShortcuts;
class PortalGlobalShortcuts;
class Preferences;

// The Shortcuts settings pane: what to hold to record (with the Fn key advice while Fn is chosen),
// the tap-to-toggle shortcut and pausing the shortcut. The recorders are for X11 only: where the desktop
// portal binds the keys, the keys it assigned and its dialog take their place; where the compositor binds
// them, the lines to bind them.
class ShortcutsSettingsView : public SettingsPage {
    Q_OBJECT

public:
    ShortcutsSettingsView(Preferences& preferences, GlobalShortcuts& shortcuts,
                          std::function<void()> openKeyboardSettings,
                          std::optional<CompositorBindingSource> bindings = std::nullopt,
                          PortalGlobalShortcuts* portal = nullptr, const QString& desktop = {},
                          QWidget* parent = nullptr);

    // Nothing where the desktop or the compositor binds the keys.
    CalloutReveal* globeCallout() const { return m_globeCallout; }

private:
    void addRecorders(GlobalShortcuts& shortcuts, std::function<void()> openKeyboardSettings);
    void addBindings(GlobalShortcuts& shortcuts, CompositorBindingSource bindings);
    void addPortalShortcuts(PortalGlobalShortcuts& portal, const QString& desktop);

    Preferences& m_preferences;
    CalloutReveal* m_globeCallout = nullptr;
};
