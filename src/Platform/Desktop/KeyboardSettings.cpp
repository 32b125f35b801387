/*
 * Starts the keyboard settings of whichever desktop is present by walking an ordered list of
 * settings programs. It stops at the first one that is found on PATH and launches, and returns
 * silently when none does.
 */
#include "Platform/Desktop/KeyboardSettings.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace {

struct Program {
    const char* name;
    QStringList arguments;
};

} // namespace

void openKeyboardSettings() {
    static const Program programs[] = {{"gnome-control-center", {"keyboard"}},
                                       {"systemsettings", {"kcm_keyboard"}},
                                       {"systemsettings5", {"kcm_keyboard"}},
                                       {"xfce4-keyboard-settings", {}},
                                       {"mate-keyboard-properties", {}}};
    // An empty path means the program is not on PATH; a failed startDetached also falls through to
    // the next entry.
    for (const auto& program : programs) {
        auto path = QStandardPaths::findExecutable(program.name);
        if (!path.isEmpty() && QProcess::startDetached(path, program.arguments))
            return;
    }
}
