#pragma once

#include <QKeySequence>
#include <QString>
#include <optional>

// One key with its modifiers, as a global shortcut. Super is Qt's Meta modifier.
struct Shortcut {
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers;

    bool operator==(const Shortcut&) const = default;

    // Reads the stored form ("Ctrl+Super+X"); modifier names are case-insensitive and "Control",
    // "Meta" are accepted too. Nothing for empty or unreadable text.
    static std::optional<Shortcut> parse(const QString& text);
    // The stored form, modifiers in the order Ctrl, Alt, Shift, Super.
    QString toString() const;
    // What the user sees: the stored form with the key's name as the desktop spells it.
    QString displayText() const;
    QKeySequence keySequence() const;
};
