#pragma once

#include <string_view>

// Where the logger sends every line besides its file: the system's own log, one line at a time.
class LogSink {
public:
    enum class Type { Error, Warning, Info, Debug };

    virtual ~LogSink() = default;
    virtual bool isEnabled(Type type) const = 0;
    // Called on the logging caller's thread; must not block on disk.
    virtual void write(Type type, std::string_view message) = 0;
};
