#pragma once

#include "UI/Settings/SettingsPage.h"

class Preferences;

// The General settings pane: launch at login, sounds, the overlay and muting other audio.
class GeneralSettingsView : public SettingsPage {
    Q_OBJECT

public:
    static constexpr const char* kMuteFootnote =
        "Silences music and videos while you speak, and brings them back when you're done. No extra access "
        "is needed for this — Orlavine only mutes other apps' sound, never records it.";

    explicit GeneralSettingsView(Preferences& preferences, QWidget* parent = nullptr);
};
