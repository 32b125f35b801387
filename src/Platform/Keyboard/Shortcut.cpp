/*
 * Parses and prints the text form of a one-key shortcut, such as "Ctrl+Super+X". parse splits the
 * key off at the last '+', maps each name before it to a modifier, and lets QKeySequence read the
 * key name in portable text. toString and displayText join the modifiers in one fixed order with
 * the key's portable or native name, so any accepted spelling prints back in a single form.
 */
#include "Platform/Keyboard/Shortcut.h"

#include <QStringList>
#include <array>
#include <utility>

namespace {

// The array order fixes the printed order, so "super+ctrl+x" parses and prints back as
// "Ctrl+Super+X".
constexpr std::array<std::pair<Qt::KeyboardModifier, const char*>, 4> kModifierNames{{
    {Qt::ControlModifier, "Ctrl"},
    {Qt::AltModifier, "Alt"},
    {Qt::ShiftModifier, "Shift"},
    {Qt::MetaModifier, "Super"},
}};

std::optional<Qt::KeyboardModifier> modifierNamed(const QString& name) {
    auto lower = name.toLower();
    if (lower == "ctrl" || lower == "control")
        return Qt::ControlModifier;
    if (lower == "alt")
        return Qt::AltModifier;
    if (lower == "shift")
        return Qt::ShiftModifier;
    if (lower == "super" || lower == "meta")
        return Qt::MetaModifier;
    return std::nullopt;
}

// Modifier and lock keys cannot be the shortcut's key; without this check "Ctrl+Shift" would parse
// as Ctrl held with Shift as the key.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Shift:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

QString withModifiers(Qt::KeyboardModifiers modifiers, const QString& keyName) {
    QStringList parts;
    for (const auto& [modifier, name] : kModifierNames)
        if (modifiers.testFlag(modifier))
            parts << QString::fromLatin1(name);
    parts << keyName;
    return parts.join('+');
}

} // namespace

std::optional<Shortcut> Shortcut::parse(const QString& text) {
    auto trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The key itself may be "+", which leaves an empty part at the end.
    QString keyName;
    QString modifierPart;
    // "Ctrl++" gives key "+" with modifier part "Ctrl", and a lone "+" gives key "+" with no
    // modifiers; a plain split at the last '+' would leave an empty key in both cases.
    if (trimmed == "+" || trimmed.endsWith("++")) {
        keyName = "+";
        modifierPart = trimmed.chopped(trimmed == "+" ? 1 : 2);
    } else {
        // With no '+' the index is -1, so "F5" becomes the whole key with no modifiers. "Ctrl+"
        // leaves an empty key, which the sequence check below rejects.
        auto split = trimmed.lastIndexOf('+');
        keyName = trimmed.mid(split + 1);
        modifierPart = split < 0 ? QString() : trimmed.left(split);
    }
    Shortcut shortcut;
    if (!modifierPart.isEmpty()) {
        // An unknown or empty name rejects the whole text, so "Ctrl++Alt+X" fails on its empty
        // middle part. A repeated modifier is ORed in again and does no harm.
        for (const auto& name : modifierPart.split('+')) {
            auto modifier = modifierNamed(name.trimmed());
            if (!modifier)
                return std::nullopt;
            shortcut.modifiers |= *modifier;
        }
    }
    QKeySequence sequence = QKeySequence::fromString(keyName.trimmed(), QKeySequence::PortableText);
    // The key text must read as exactly one key with no modifiers of its own, so a sequence such
    // as "X, Y" is refused.
    if (sequence.count() != 1 || sequence[0].keyboardModifiers() != Qt::NoModifier)
        return std::nullopt;
    auto key = sequence[0].key();
    if (key == Qt::Key_unknown || isModifierKey(key))
        return std::nullopt;
    shortcut.key = key;
    return shortcut;
}

QString Shortcut::toString() const {
    return withModifiers(modifiers, QKeySequence(key).toString(QKeySequence::PortableText));
}

QString Shortcut::displayText() const {
    return withModifiers(modifiers, QKeySequence(key).toString(QKeySequence::NativeText));
}

QKeySequence Shortcut::keySequence() const {
    return QKeySequence(QKeyCombination(modifiers, key));
}
