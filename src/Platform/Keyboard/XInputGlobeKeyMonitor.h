#pragma once

#include "Platform/Keyboard/GlobeKeyMonitor.h"

#include <QObject>
#include <memory>
#include <vector>

class QSocketNotifier;
class X11Connection;

// The Fn key through XInput2 raw key events, which arrive whichever window has the focus and
// whatever grabs are active. Most keyboards handle Fn in their firmware and send nothing; only those
// whose keymap gives a key the XF86Fn or XF86WakeUp symbol can be watched.
class XInputGlobeKeyMonitor final : public QObject, public GlobeKeyMonitor {
    Q_OBJECT

public:
    explicit XInputGlobeKeyMonitor(QObject* parent = nullptr);
    ~XInputGlobeKeyMonitor() override;

    bool start(Handler handler) override;
    void stop() override;

private:
    void processEvents();

    std::unique_ptr<X11Connection> m_connection;
    QSocketNotifier* m_notifier = nullptr;
    int m_opcode = 0;
    std::vector<unsigned int> m_fnKeycodes;
    bool m_down = false;
    Handler m_handler;
};
