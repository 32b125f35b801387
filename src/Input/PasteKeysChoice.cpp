#include "Input/PasteKeysChoice.h"

#include <QStringList>

namespace {

// WM_CLASS classes and instances, and desktop-file ids where the emulator sets one.
const QStringList& terminalApplications() {
    static const QStringList names{"xterm",
                                   "uxterm",
                                   "urxvt",
                                   "rxvt",
                                   "kitty",
                                   "alacritty",
                                   "konsole",
                                   "org.kde.konsole",
                                   "gnome-terminal",
                                   "gnome-terminal-server",
                                   "org.gnome.terminal",
                                   "xfce4-terminal",
                                   "org.xfce.terminal",
                                   "tilix",
                                   "com.gexperts.tilix",
                                   "terminator",
                                   "st",
                                   "st-256color",
                                   "foot",
                                   "footclient",
                                   "wezterm",
                                   "org.wezfurlong.wezterm",
                                   "lxterminal",
                                   "mate-terminal",
                                   "qterminal",
                                   "terminology",
                                   "sakura",
                                   "guake",
                                   "tilda",
                                   "yakuake",
                                   "cool-retro-term",
                                   "kgx",
                                   "org.gnome.console",
                                   "ptyxis",
                                   "org.gnome.ptyxis"};
    return names;
}

} // namespace

PasteKeys pasteKeysFor(const QString& focusedRole, const std::optional<QString>& applicationId) {
    if (focusedRole == "terminal")
        return PasteKeys::ControlShiftV;
    if (applicationId && terminalApplications().contains(*applicationId, Qt::CaseInsensitive))
        return PasteKeys::ControlShiftV;
    return PasteKeys::ControlV;
}
