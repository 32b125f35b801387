#pragma once

#include <functional>

// Watches the keyboard's Fn (Globe) key system-wide, where the keyboard reports it at all.
class GlobeKeyMonitor {
public:
    using Handler = std::function<void(bool down)>;

    virtual ~GlobeKeyMonitor() = default;
    // False when no key of this keyboard reports Fn: the monitor then never calls the handler.
    virtual bool start(Handler handler) = 0;
    virtual void stop() = 0;
};
