#include "Platform/Keyboard/CompositorBindings.h"

#include "Platform/Keyboard/X11Keys.h"

#include <QStringList>

namespace {

// xkb's keysym names, which both compositors read; letters in lower case as the keyboard sends them.
QString keysymName(Qt::Key key) {
    const char* name = XKeysymToString(keysymForQtKey(key));
    return name ? QString::fromLatin1(name) : QString();
}

QString swayCombination(const Shortcut& shortcut) {
    QStringList parts;
    if (shortcut.modifiers & Qt::ControlModifier)
        parts << "Ctrl";
    if (shortcut.modifiers & Qt::AltModifier)
        parts << "Mod1";
    if (shortcut.modifiers & Qt::ShiftModifier)
        parts << "Shift";
    if (shortcut.modifiers & Qt::MetaModifier)
        parts << "Mod4";
    parts << keysymName(shortcut.key);
    return parts.join('+');
}

QString hyprlandCombination(const Shortcut& shortcut) {
    QStringList modifiers;
    if (shortcut.modifiers & Qt::ControlModifier)
        modifiers << "CTRL";
    if (shortcut.modifiers & Qt::AltModifier)
        modifiers << "ALT";
    if (shortcut.modifiers & Qt::ShiftModifier)
        modifiers << "SHIFT";
    if (shortcut.modifiers & Qt::MetaModifier)
        modifiers << "SUPER";
    return modifiers.join(' ') + ", " + keysymName(shortcut.key);
}

QString command(const QString& program, const char* action) {
    return program + " --dictation " + action;
}

CompositorBindings sway(const QString& program, const std::optional<Shortcut>& pushToTalk,
                        const std::optional<Shortcut>& toggle) {
    QStringList lines;
    if (pushToTalk) {
        lines << "bindsym --no-repeat " + swayCombination(*pushToTalk) + " exec " + command(program, "begin");
        lines << "bindsym --release " + swayCombination(*pushToTalk) + " exec " + command(program, "end");
    }
    if (toggle)
        lines << "bindsym --no-repeat " + swayCombination(*toggle) + " exec " + command(program, "toggle");
    return {lines.join('\n'),
            "Add these lines to your sway configuration (~/.config/sway/config), then reload sway."};
}

CompositorBindings hyprland(const QString& program, const std::optional<Shortcut>& pushToTalk,
                            const std::optional<Shortcut>& toggle) {
    QStringList lines;
    if (pushToTalk) {
        lines << "bind = " + hyprlandCombination(*pushToTalk) + ", exec, " + command(program, "begin");
        lines << "bindr = " + hyprlandCombination(*pushToTalk) + ", exec, " + command(program, "end");
    }
    if (toggle)
        lines << "bind = " + hyprlandCombination(*toggle) + ", exec, " + command(program, "toggle");
    return {lines.join('\n'),
            "Add these lines to your Hyprland configuration (~/.config/hypr/hyprland.conf)."};
}

} // namespace

CompositorBindings compositorBindings(const QString& compositor, const QString& program,
                                      const std::optional<Shortcut>& pushToTalk,
                                      const std::optional<Shortcut>& toggle) {
    if (compositor == "sway")
        return sway(program, pushToTalk, toggle);
    if (compositor == "Hyprland")
        return hyprland(program, pushToTalk, toggle);
    return {QStringList{command(program, "begin"), command(program, "end"), command(program, "toggle")}.join(
                '\n'),
            "Bind these commands to keys in the desktop's keyboard settings: begin on press and end on "
            "release, or toggle alone where a shortcut cannot run a command on release."};
}
