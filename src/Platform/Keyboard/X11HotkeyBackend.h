#pragma once

#include "Platform/Keyboard/HotkeyBackend.h"

#include <QObject>
#include <map>
#include <memory>
#include <optional>

class QSocketNotifier;
class X11Connection;

// Global shortcuts as passive key grabs on the root window, one for each combination of the lock
// modifiers so that Caps Lock and Num Lock do not hide the shortcut. Auto-repeat is made detectable,
// so a held key gives one press and one release.
class X11HotkeyBackend final : public QObject, public HotkeyBackend {
    Q_OBJECT

public:
    // Nothing when no X server answers.
    static std::unique_ptr<X11HotkeyBackend> create(QObject* parent = nullptr);
    ~X11HotkeyBackend() override;

    GrabResult grab(int id, const Shortcut& shortcut) override;
    void ungrab(int id) override;
    void setHandler(Handler handler) override { m_handler = std::move(handler); }

private:
    struct Grab {
        Shortcut shortcut;
        unsigned int keycode;
        unsigned int modifiers;
    };

    X11HotkeyBackend(std::unique_ptr<X11Connection> connection, QObject* parent);
    void ungrabKeys(const Grab& grab);
    void regrabAll();
    void processEvents();
    void handleKey(bool pressed, unsigned int keycode, unsigned int state);

    std::unique_ptr<X11Connection> m_connection;
    QSocketNotifier* m_notifier;
    std::map<int, Grab> m_grabs;
    std::optional<int> m_heldId;
    unsigned int m_heldKeycode = 0;
    Handler m_handler;
};
