#pragma once

#include "Platform/Keyboard/Shortcut.h"

#include <QString>
#include <optional>

// What to add to the compositor's configuration so that keys run `<program> --dictation begin|end|toggle`.
struct CompositorBindings {
    // The configuration lines (sway, Hyprland), else the bare commands.
    QString lines;
    // One sentence on where the lines go and which key event runs which command.
    QString advice;

    bool operator==(const CompositorBindings&) const = default;
};

// compositor: as the session names it ("sway", "Hyprland", "GNOME"…). Push-to-talk binds press and
// release; the toggle is bound only when it has a shortcut.
CompositorBindings compositorBindings(const QString& compositor, const QString& program,
                                      const std::optional<Shortcut>& pushToTalk,
                                      const std::optional<Shortcut>& toggle);
