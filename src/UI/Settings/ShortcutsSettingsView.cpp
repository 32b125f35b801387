/*
 * Builds the Shortcuts settings page from one of three dictation sections and then a pause
 * section. When a portal is passed, the constructor builds a portal card. Otherwise, when a
 * binding source is passed, it builds the compositor binding lines. Otherwise it builds the key
 * recorders with the globe callout. Only the recorder path creates m_globeCallout and subscribes
 * to preference changes, so in the other two cases globeCallout() stays null.
 */
#include "UI/Settings/ShortcutsSettingsView.h"

#include "Input/ShortcutRecorder.h"
#include "Storage/Preferences.h"
#include "UI/Settings/SettingsForm.h"
#include "UI/Widgets/CalloutReveal.h"
#include "UI/Widgets/PortalShortcutsCard.h"
#include "UI/Widgets/PreferenceToggle.h"
#include "UI/Widgets/ShortcutGlobeCallout.h"
#include "UI/Widgets/ShortcutPickerPills.h"

#include <QLabel>
#include <QVBoxLayout>

ShortcutsSettingsView::ShortcutsSettingsView(Preferences& preferences, GlobalShortcuts& shortcuts,
                                             std::function<void()> openKeyboardSettings,
                                             std::optional<CompositorBindingSource> bindings,
                                             PortalGlobalShortcuts* portal, const QString& desktop,
                                             QWidget* parent)
    : SettingsPage(parent), m_preferences(preferences) {
    // The portal wins when both a portal and a binding source are passed. openKeyboardSettings is
    // moved only in the recorder branch, and the bindings only in the binding branch.
    if (portal)
        addPortalShortcuts(*portal, desktop);
    else if (bindings)
        addBindings(shortcuts, std::move(*bindings));
    else
        addRecorders(shortcuts, std::move(openKeyboardSettings));

    // The pause section is added after whichever dictation section was built, so it always sits
    // below it.
    auto* pause = addSection();
    // The toggle is bound to the preference key shortcutPaused.
    auto* paused = new PreferenceToggle(preferences, "shortcutPaused", "Pause dictation shortcut");
    paused->setObjectName("pauseDictationShortcutToggle");
    pause->addWidget(paused);
    pause->addWidget(createFootnote("Temporarily mute the global shortcut without clearing it. Useful during "
                                    "video calls or screen recordings."));
}

void ShortcutsSettingsView::addRecorders(GlobalShortcuts& shortcuts,
                                         std::function<void()> openKeyboardSettings) {
    // The callout wraps the globe advice and takes the keyboard-settings callback, which is moved
    // away here.
    m_globeCallout = new CalloutReveal(new ShortcutGlobeCallout(std::move(openKeyboardSettings)));
    auto* dictation = addSection("Dictation");
    dictation->addLayout(
        createLabeledRow("Hold to record", new ShortcutPickerPills(m_preferences, shortcuts)));
    dictation->addWidget(createFootnote("Hold the shortcut, speak, and release to transcribe."));
    m_globeCallout->setObjectName("globeCallout");
    dictation->addWidget(m_globeCallout);

    auto* toggleMode = addSection("Toggle mode");
    auto* toggleRecorder = new ShortcutRecorder(shortcuts, "toggleRecord");
    toggleRecorder->setObjectName("toggleRecordRecorder");
    toggleMode->addLayout(createLabeledRow("Tap to start / tap to stop", toggleRecorder));
    toggleMode->addWidget(
        createFootnote("Optional alternative for longer dictations where holding is uncomfortable."));

    // Sets the callout from useGlobeKey once while building, with false as the second argument.
    // The connection below repeats it with true.
    m_globeCallout->setRevealed(m_preferences.useGlobeKey(), false);
    // The handler runs on every Preferences::changed, whichever preference changed, and re-reads
    // useGlobeKey. With this view as the context object, the connection ends when the view is
    // destroyed.
    connect(&m_preferences, &Preferences::changed, this,
            [this] { m_globeCallout->setRevealed(m_preferences.useGlobeKey(), true); });
}

// Compositor path: the footnote asks the user to bind the keys themselves, and the card takes the
// binding source by move.
void ShortcutsSettingsView::addBindings(GlobalShortcuts& shortcuts, CompositorBindingSource bindings) {
    auto* dictation = addSection("Dictation");
    dictation->addWidget(createFootnote(
        "On this desktop the compositor handles the keys: bind them to Orlavine's commands. Hold the key, "
        "speak, and release to transcribe."));
    auto* card = new CompositorBindingCard(std::move(bindings), shortcuts);
    card->setObjectName("compositorBindingCard");
    dictation->addWidget(card);
}

// Portal path: the card gets the portal and the desktop name, and no footnote or callout is added.
void ShortcutsSettingsView::addPortalShortcuts(PortalGlobalShortcuts& portal, const QString& desktop) {
    auto* dictation = addSection("Dictation");
    auto* card = new PortalShortcutsCard(portal, desktop);
    card->setObjectName("portalShortcutsCard");
    dictation->addWidget(card);
}
