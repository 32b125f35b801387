/*
 * Keeps named global shortcuts grabbed through HotkeyBackend and in step with Preferences. define
 * creates an entry with a fixed backend id and applies the stored or default shortcut. apply
 * releases, stores and grabs again, and grab refuses a chord another entry holds and reports
 * backend failures through registrationFailed. Key events from the backend are routed by id to the
 * entry's handlers. define must therefore come before onKeyDown, onKeyUp and bindMenuItem, which
 * drop their argument for an unknown name.
 */
#include "Input/GlobalShortcuts.h"

#include "Core/Logger.h"
#include "Platform/Keyboard/HotkeyBackend.h"
#include "Storage/Preferences.h"

#include <QAction>

GlobalShortcuts::GlobalShortcuts(Preferences& preferences, HotkeyBackend& backend, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_backend(backend) {
    m_backend.setHandler([this](int id, bool pressed) { handleKey(id, pressed); });
    // Another view may have stored a shortcut: grab whatever the preferences now say.
    connect(&m_preferences, &Preferences::changed, this, &GlobalShortcuts::sync);
}

// The handler captures this, so it is cleared before the active grabs are released.
GlobalShortcuts::~GlobalShortcuts() {
    m_backend.setHandler({});
    for (auto& [name, entry] : m_entries)
        if (entry.active)
            m_backend.ungrab(entry.id);
}

QString GlobalShortcuts::preferencesKey(const QString& name) {
    return "shortcuts/" + name;
}

// Redefining a name keeps its id and its backend declaration, replaces the default and applies
// again.
void GlobalShortcuts::define(const QString& name, const std::optional<Shortcut>& defaultShortcut) {
    auto [found, inserted] = m_entries.try_emplace(name);
    Entry& entry = found->second;
    if (inserted) {
        entry.id = m_nextId++;
        m_backend.declare(entry.id, name);
    }
    entry.defaultShortcut = defaultShortcut;
    apply(name, entry, storedOrDefault(name, entry));
}

void GlobalShortcuts::onKeyDown(const QString& name, Handler handler) {
    if (auto found = m_entries.find(name); found != m_entries.end())
        found->second.keyDown = std::move(handler);
    else
        Logger::shared().warn("Global shortcut " + name + " is not defined; its key-down handler is dropped");
}

void GlobalShortcuts::onKeyUp(const QString& name, Handler handler) {
    if (auto found = m_entries.find(name); found != m_entries.end())
        found->second.keyUp = std::move(handler);
    else
        Logger::shared().warn("Global shortcut " + name + " is not defined; its key-up handler is dropped");
}

std::optional<Shortcut> GlobalShortcuts::shortcut(const QString& name) const {
    auto found = m_entries.find(name);
    if (found == m_entries.end())
        return std::nullopt;
    return found->second.current;
}

// Only the preference is written. An empty string stores "no shortcut", unlike an absent key,
// which means the default. The entry and its grab follow when Preferences::changed reaches sync.
void GlobalShortcuts::setShortcut(const QString& name, const std::optional<Shortcut>& shortcut) {
    if (!m_entries.count(name)) {
        Logger::shared().warn("Global shortcut " + name + " is not defined; nothing stored");
        return;
    }
    m_preferences.setValue(preferencesKey(name), shortcut ? shortcut->toString() : QString(""));
}

QString GlobalShortcuts::displayText(const QString& name) const {
    auto current = shortcut(name);
    return current ? current->displayText() : QString();
}

bool GlobalShortcuts::isActive(const QString& name) const {
    auto found = m_entries.find(name);
    return found != m_entries.end() && found->second.active;
}

// Suspending releases the active grabs. Resuming calls grab on every entry, and entries without a
// shortcut, or already active, return at once.
void GlobalShortcuts::setSuspended(bool suspended) {
    if (suspended == m_suspended)
        return;
    m_suspended = suspended;
    for (auto& [name, entry] : m_entries) {
        if (suspended && entry.active) {
            m_backend.ungrab(entry.id);
            entry.active = false;
        } else if (!suspended) {
            grab(name, entry);
        }
    }
}

void GlobalShortcuts::bindMenuItem(const QString& name, QAction* action) {
    auto found = m_entries.find(name);
    if (found == m_entries.end()) {
        Logger::shared().warn("Global shortcut " + name + " is not defined; the menu item shows none");
        return;
    }
    found->second.menuItems.append(action);
    // The menu's owner may retitle the item at any time: put the shortcut back after each change.
    connect(action, &QAction::changed, this, [this, name, action] {
        if (auto entry = m_entries.find(name); entry != m_entries.end())
            showShortcut(entry->second, action);
    });
    showShortcut(found->second, action);
}

// An absent value gives the default, an empty string gives none, and a parsable text gives that
// shortcut. Unparsable text gives the default too, with a warning.
std::optional<Shortcut> GlobalShortcuts::storedOrDefault(const QString& name, const Entry& entry) const {
    auto stored = m_preferences.value(preferencesKey(name));
    if (!stored.isValid())
        return entry.defaultShortcut;
    auto text = stored.toString();
    if (text.isEmpty())
        return std::nullopt;
    if (auto parsed = Shortcut::parse(text))
        return parsed;
    // The name and the text joined by a newline key the warning, so each bad value is logged once,
    // however often sync reads it.
    if (!m_reportedUnreadable.contains(name + '\n' + text)) {
        m_reportedUnreadable.insert(name + '\n' + text);
        Logger::shared().warn("Global shortcut " + name + " has an unreadable stored value \"" + text +
                              "\"; using its default");
    }
    return entry.defaultShortcut;
}

// Only entries whose wanted shortcut differs are applied, so an unrelated preference change grabs
// nothing again.
void GlobalShortcuts::sync() {
    for (auto& [name, entry] : m_entries) {
        auto wanted = storedOrDefault(name, entry);
        if (wanted != entry.current)
            apply(name, entry, wanted);
    }
}

// Always releases and grabs again, even for an unchanged shortcut, while shortcutChanged fires
// only on a real change. While suspended the shortcut is stored but not grabbed.
void GlobalShortcuts::apply(const QString& name, Entry& entry, const std::optional<Shortcut>& shortcut) {
    bool changed = shortcut != entry.current;
    if (entry.active) {
        m_backend.ungrab(entry.id);
        entry.active = false;
    }
    entry.current = shortcut;
    if (!m_suspended)
        grab(name, entry);
    updateMenuItems(entry);
    if (changed)
        Q_EMIT shortcutChanged(name);
}

void GlobalShortcuts::grab(const QString& name, Entry& entry) {
    if (!entry.current || entry.active)
        return;
    // A chord already held by another active entry is refused without asking the backend, and the
    // earlier holder keeps it.
    for (const auto& [otherName, other] : m_entries) {
        if (&other != &entry && other.active && other.current == entry.current) {
            auto reason = otherName + " already uses " + entry.current->displayText();
            Logger::shared().warn("Global shortcut " + name + " could not be registered: " + reason);
            Q_EMIT registrationFailed(name, reason);
            return;
        }
    }
    using Result = HotkeyBackend::GrabResult;
    auto result = m_backend.grab(entry.id, *entry.current);
    entry.active = result == Result::Grabbed;
    if (entry.active)
        return;
    QString reason;
    switch (result) {
    case Result::TakenByAnotherClient:
        reason = "another application already uses " + entry.current->displayText();
        break;
    case Result::UnsupportedKey:
        reason = "the keyboard has no key for " + entry.current->displayText();
        break;
    case Result::Unavailable:
    case Result::Grabbed:
        reason = "global shortcuts are unavailable on this display";
        break;
    }
    Logger::shared().warn("Global shortcut " + name + " could not be registered: " + reason);
    Q_EMIT registrationFailed(name, reason);
}

void GlobalShortcuts::updateMenuItems(Entry& entry) {
    // Null entries are dropped before the rest are shown.
    entry.menuItems.removeAll(nullptr);
    for (const auto& action : entry.menuItems)
        showShortcut(entry, action);
}

void GlobalShortcuts::showShortcut(const Entry& entry, QAction* action) {
    // Text after a tab is the menu's shortcut column. It is only shown: the grab handles the keys,
    // and a QAction shortcut would also fire inside our own windows, spelled the toolkit's way.
    auto title = action->text().section('\t', 0, 0);
    auto wanted = entry.current ? title + '\t' + entry.current->displayText() : title;
    // Compared first because setText makes QAction emit changed, which calls this again through
    // the connection made in bindMenuItem.
    if (action->text() != wanted)
        action->setText(wanted);
}

// Finds the entry by id; an id that matches no entry is ignored.
void GlobalShortcuts::handleKey(int id, bool pressed) {
    for (auto& [name, entry] : m_entries) {
        if (entry.id != id)
            continue;
        // A copy: the handler may change the shortcuts while it runs.
        Handler handler = pressed ? entry.keyDown : entry.keyUp;
        if (handler)
            handler();
        return;
    }
}
