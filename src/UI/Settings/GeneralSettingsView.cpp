/*
 * Builds the general pane as one untitled section of four toggles. Each toggle is bound by its
 * preference key to the shared preferences. The mute toggle is grouped with a footnote that
 * explains it.
 */
#include "UI/Settings/GeneralSettingsView.h"

#include "UI/Settings/SettingsForm.h"
#include "UI/Widgets/PreferenceToggle.h"

#include <QLabel>
#include <QVBoxLayout>

GeneralSettingsView::GeneralSettingsView(Preferences& preferences, QWidget* parent) : SettingsPage(parent) {
    auto* section = addSection();
    // The launch toggle's setter also registers or unregisters the login item.
    auto* launch = new PreferenceToggle(preferences, "launchAtLogin", "Launch Orlavine at login");
    launch->setObjectName("launchOrlavineAtLoginToggle");
    auto* sounds = new PreferenceToggle(preferences, "playSounds", "Play start/stop sounds");
    sounds->setObjectName("playStartStopSoundsToggle");
    auto* overlay = new PreferenceToggle(preferences, "showHUD", "Show overlay UI while recording");
    overlay->setObjectName("showOverlayUIWhileRecordingToggle");
    auto* mute =
        new PreferenceToggle(preferences, "duckAudioDuringDictation", "Mute other audio while dictating");
    mute->setObjectName("muteOtherAudioWhileDictatingToggle");
    section->addWidget(launch);
    section->addWidget(sounds);
    section->addWidget(overlay);

    // The mute toggle and its footnote share a column with 4 px spacing, tighter than the
    // section's 8 px rows, so the note reads as belonging to that toggle.
    auto* muteColumn = new QVBoxLayout;
    muteColumn->setSpacing(4);
    muteColumn->addWidget(mute);
    muteColumn->addWidget(createFootnote(QString::fromUtf8(kMuteFootnote)));
    section->addLayout(muteColumn);
}
