/*
 * Opens the settings pane for one permission by walking an ordered list of desktop settings
 * programs. candidates picks the list for the pane, and open starts the first entry that is both
 * found on PATH and actually launches. A warning is logged only when every entry fails.
 */
#include "Platform/Desktop/DesktopPrivacySettings.h"

#include "Core/Logger.h"

#include <QProcess>
#include <QStandardPaths>

// Function-local statics are built once and returned by reference, so callers may keep the
// reference. Any pane other than microphone gets the accessibility list.
const std::vector<DesktopPrivacySettings::Program>& DesktopPrivacySettings::candidates(PrivacyPane pane) {
    static const std::vector<Program> sound{{"gnome-control-center", {"sound"}},
                                            {"systemsettings", {"kcm_pulseaudio"}},
                                            {"systemsettings5", {"kcm_pulseaudio"}},
                                            {"pavucontrol", {}}};
    static const std::vector<Program> accessibility{{"gnome-control-center", {"universal-access"}},
                                                    {"systemsettings", {"kcm_access"}},
                                                    {"systemsettings5", {"kcm_access"}},
                                                    {"mate-at-properties", {}},
                                                    {"xfce4-accessibility-settings", {}}};
    return pane == PrivacyPane::microphone ? sound : accessibility;
}

void DesktopPrivacySettings::open(PrivacyPane pane) {
    // A program that is on PATH but fails to start does not end the search: the next candidate is
    // tried. For example, without gnome-control-center installed, findExecutable returns an empty
    // path and systemsettings is tried next.
    for (const auto& program : candidates(pane)) {
        auto path = QStandardPaths::findExecutable(program.name);
        if (!path.isEmpty() && QProcess::startDetached(path, program.arguments))
            return;
    }
    Logger::shared().warn(pane == PrivacyPane::microphone
                              ? "No sound settings program found to open"
                              : "No accessibility settings program found to open");
}
