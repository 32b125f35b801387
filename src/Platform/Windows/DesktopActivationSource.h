#pragma once

#include "Platform/Windows/ActivationSource.h"

#include <cstdint>

class QSocketNotifier;
struct xcb_connection_t;

// Activation of this application (Qt's application state turning active) and, on X11, of any
// application (the root window's _NET_ACTIVE_WINDOW changing), watched on an X connection of its own.
class DesktopActivationSource final : public ActivationSource {
    Q_OBJECT
public:
    explicit DesktopActivationSource(QObject* parent = nullptr);
    ~DesktopActivationSource() override;

private:
    void watchActiveWindow();
    void readEvents();

    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    std::uint32_t m_rootWindow = 0;
    std::uint32_t m_activeWindowAtom = 0;
};
