#pragma once

#include "Core/LogSink.h"

#include <mutex>
#include <string>
#include <vector>

class FakeLogSink final : public LogSink {
public:
    struct Entry {
        Type type;
        std::string message;
    };

    bool isEnabled(Type) const override { return true; }
    void write(Type type, std::string_view message) override {
        std::lock_guard lock(m_mutex);
        m_entries.push_back({type, std::string(message)});
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};
