#pragma once

#include <string_view>

// The system's own log (the journal, else syslog), one line at a time.
class SystemLog {
public:
    enum class Type { Error, Info, Debug };

    virtual ~SystemLog() = default;
    virtual bool isEnabled(Type type) const = 0;
    // Called on the logging thread; must not block on disk.
    virtual void write(Type type, std::string_view message) = 0;
};
