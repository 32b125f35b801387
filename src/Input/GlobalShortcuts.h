#pragma once

#include "Platform/Keyboard/Shortcut.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <functional>
#include <map>
#include <optional>

class HotkeyBackend;
class Preferences;
class QAction;

// Named global shortcuts: each name has an optional default, key-down and key-up handlers, and the
// user's choice stored in the preferences under "shortcuts/<name>" (an empty value: cleared by the
// user; no value: the default).
class GlobalShortcuts : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void()>;

    GlobalShortcuts(Preferences& preferences, HotkeyBackend& backend, QObject* parent = nullptr);
    ~GlobalShortcuts() override;

    // Creates the name and grabs its current shortcut; defining a name again changes its default.
    void define(const QString& name, const std::optional<Shortcut>& defaultShortcut);
    void onKeyDown(const QString& name, Handler handler);
    void onKeyUp(const QString& name, Handler handler);

    // The user's shortcut, else the default; nothing when cleared or when the name is unknown.
    std::optional<Shortcut> shortcut(const QString& name) const;
    // Nothing clears the shortcut (the default does not come back).
    void setShortcut(const QString& name, const std::optional<Shortcut>& shortcut);
    // Empty when there is no shortcut.
    QString displayText(const QString& name) const;
    // Whether the shortcut is grabbed at the moment (not when another application holds it).
    bool isActive(const QString& name) const;
    // Releases every grab while a new shortcut is being recorded, so the keys reach the recorder.
    void setSuspended(bool suspended);
    // Shows the name's shortcut in the menu item's shortcut column and keeps it current.
    void bindMenuItem(const QString& name, QAction* action);

    static QString preferencesKey(const QString& name);

Q_SIGNALS:
    void shortcutChanged(const QString& name);
    void registrationFailed(const QString& name, const QString& reason);

private:
    struct Entry {
        int id = 0;
        std::optional<Shortcut> defaultShortcut;
        Handler keyDown;
        Handler keyUp;
        std::optional<Shortcut> current;
        bool active = false;
        QList<QPointer<QAction>> menuItems;
    };

    std::optional<Shortcut> storedOrDefault(const QString& name, const Entry& entry) const;
    void sync();
    void apply(const QString& name, Entry& entry, const std::optional<Shortcut>& shortcut);
    void grab(const QString& name, Entry& entry);
    void updateMenuItems(Entry& entry);
    static void showShortcut(const Entry& entry, QAction* action);
    void handleKey(int id, bool pressed);

    Preferences& m_preferences;
    HotkeyBackend& m_backend;
    std::map<QString, Entry> m_entries;
    int m_nextId = 1;
    bool m_suspended = false;
    mutable QSet<QString> m_reportedUnreadable;
};
