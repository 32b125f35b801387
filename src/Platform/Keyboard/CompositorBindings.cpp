/*
 * Turns the push-to-talk and toggle shortcuts into configuration text for sway or Hyprland, or
 * into bare commands for any other compositor. compositorBindings picks a line format and its
 * keywords, and bindingLines emits the press and release lines. Each format builds its key
 * combination from kModifiers and the key's xkb keysym name.
 */
#include "Platform/Keyboard/CompositorBindings.h"

#include "Platform/Keyboard/X11Keys.h"

#include <QStringList>
#include <functional>

namespace {

// Each modifier as sway and Hyprland spell it, in the order they are written.
struct ModifierNames {
    Qt::KeyboardModifier modifier;
    const char* sway;
    const char* hyprland;
};
// The array order fixes the order in which modifiers are written.
constexpr ModifierNames kModifiers[] = {{Qt::ControlModifier, "Ctrl", "CTRL"},
                                        {Qt::AltModifier, "Mod1", "ALT"},
                                        {Qt::ShiftModifier, "Shift", "SHIFT"},
                                        {Qt::MetaModifier, "Mod4", "SUPER"}};

// xkb's keysym names, which both compositors read; letters in lower case as the keyboard sends them.
QString keysymName(Qt::Key key) {
    const char* name = XKeysymToString(keysymForQtKey(key));
    // A keysym with no name gives an empty string.
    return name ? QString::fromLatin1(name) : QString();
}

// spelling points at the ModifierNames column to read, so one loop serves both compositors.
QStringList modifierNames(const Shortcut& shortcut, const char* ModifierNames::*spelling) {
    QStringList names;
    for (const auto& modifier : kModifiers)
        if (shortcut.modifiers & modifier.modifier)
            names << modifier.*spelling;
    return names;
}

QString swayCombination(const Shortcut& shortcut) {
    // Modifiers, then the key, joined with '+'. Ctrl and Shift with key <key> give
    // "Ctrl+Shift+<key>"; with no modifiers the result is the key name alone.
    return (modifierNames(shortcut, &ModifierNames::sway) << keysymName(shortcut.key)).join('+');
}

QString hyprlandCombination(const Shortcut& shortcut) {
    // Modifiers are joined by spaces and the key follows ", ". Ctrl and Shift give "CTRL SHIFT,
    // <key>"; with no modifiers the text starts with ", ".
    return modifierNames(shortcut, &ModifierNames::hyprland).join(' ') + ", " + keysymName(shortcut.key);
}

QString command(const QString& program, const char* action) {
    return program + " --dictation " + action;
}

// One configuration line: the binding's keyword, the keys and the command.
using BindingLine = std::function<QString(const char* keyword, const Shortcut& keys, const QString& command)>;

// Push-to-talk binds the press without repeats and the release; the toggle binds a press.
QString bindingLines(const BindingLine& line, const char* press, const char* release, const QString& program,
                     const std::optional<Shortcut>& pushToTalk, const std::optional<Shortcut>& toggle) {
    QStringList lines;
    // Push-to-talk lines come before the toggle line; with neither shortcut the result is empty.
    if (pushToTalk) {
        lines << line(press, *pushToTalk, command(program, "begin"));
        lines << line(release, *pushToTalk, command(program, "end"));
    }
    if (toggle)
        lines << line(press, *toggle, command(program, "toggle"));
    return lines.join('\n');
}

QString swayLine(const char* keyword, const Shortcut& keys, const QString& command) {
    // For example, "bindsym --no-repeat Ctrl+<key> exec <program> --dictation begin". The
    // --release line runs end when the key goes up.
    return QString("bindsym ") + keyword + " " + swayCombination(keys) + " exec " + command;
}

QString hyprlandLine(const char* keyword, const Shortcut& keys, const QString& command) {
    // For example, "bind = CTRL, <key>, exec, <program> --dictation begin"; bindr carries the
    // release line.
    return QString(keyword) + " = " + hyprlandCombination(keys) + ", exec, " + command;
}

} // namespace

CompositorBindings compositorBindings(const QString& compositor, const QString& program,
                                      const std::optional<Shortcut>& pushToTalk,
                                      const std::optional<Shortcut>& toggle) {
    // Names are compared exactly, case included, so "hyprland" falls through to the generic
    // advice.
    if (compositor == "sway")
        return {bindingLines(swayLine, "--no-repeat", "--release", program, pushToTalk, toggle),
                "Add these lines to your sway configuration (~/.config/sway/config), then reload sway."};
    if (compositor == "Hyprland")
        return {bindingLines(hyprlandLine, "bind", "bindr", program, pushToTalk, toggle),
                "Add these lines to your Hyprland configuration (~/.config/hypr/hyprland.conf)."};
    // Here the shortcut arguments are not used: all three commands are listed.
    return {QStringList{command(program, "begin"), command(program, "end"), command(program, "toggle")}.join(
                '\n'),
            "Bind these commands to keys in the desktop's keyboard settings: begin on press and end on "
            "release, or toggle alone where a shortcut cannot run a command on release."};
}
