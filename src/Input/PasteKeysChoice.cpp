/*
 * Chooses the key chord a target application pastes with, and spells it out for notices.
 * pasteKeysFor compares the application id case-insensitively with two fixed lists. The
 * Shift+Insert list is checked first, so it wins even when the focused element's role is
 * "terminal". The role comes next, then the terminal list, and Ctrl+V is the fallback.
 * pasteKeysText turns the chosen value back into the text the user would type.
 */
#include "Input/PasteKeysChoice.h"

#include <QStringList>

namespace {

// WM_CLASS classes and instances, and desktop-file ids where the emulator sets one.
const QStringList& terminalApplications() {
    // Built once, on the first call, and shared after that. Matching is case-insensitive, so an id
    // such as "Kitty" or "KONSOLE" still matches.
    static const QStringList names{"kitty",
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

// Bind no Ctrl+Shift+V out of the box: xterm and rxvt insert the primary selection with Shift+Insert,
// Emacs yanks the clipboard with it.
const QStringList& shiftInsertApplications() {
    static const QStringList names{"xterm", "uxterm", "urxvt", "rxvt", "emacs"};
    return names;
}

} // namespace

// Examples: id "URxvt" with role "terminal" gives ShiftInsert. No id with role "terminal" gives
// ControlShiftV. No id with role "text" gives ControlV.
PasteKeys pasteKeysFor(const QString& focusedRole, const std::optional<QString>& applicationId) {
    // Checked before the role, so an xterm or rxvt whose focused element reports the terminal role
    // still gets Shift+Insert.
    if (applicationId && shiftInsertApplications().contains(*applicationId, Qt::CaseInsensitive))
        return PasteKeys::ShiftInsert;
    // The role alone is enough, so a terminal that is not in the list, or has no known id, still
    // gets Ctrl+Shift+V.
    if (focusedRole == "terminal")
        return PasteKeys::ControlShiftV;
    if (applicationId && terminalApplications().contains(*applicationId, Qt::CaseInsensitive))
        return PasteKeys::ControlShiftV;
    return PasteKeys::ControlV;
}

QString pasteKeysText(PasteKeys keys) {
    switch (keys) {
    case PasteKeys::ControlShiftV:
        return "Ctrl+Shift+V";
    case PasteKeys::ShiftInsert:
        return "Shift+Insert";
    case PasteKeys::ControlV:
        // ControlV falls through to the shared return after the switch. That return also answers
        // for any value outside the three listed.
        break;
    }
    return "Ctrl+V";
}
