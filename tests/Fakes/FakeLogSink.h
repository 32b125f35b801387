#pragma once

#include "Core/LogSink.h"

#include <QStringList>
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
    // What the log file shows of each line after its time stamp ("WARN message"), debug lines left out as
    // the file leaves them out; here at once, where the file is written later on the logger's queue.
    QStringList lines() const {
        QStringList result;
        for (const auto& entry : entries()) {
            if (entry.type != Type::Debug)
                result << QString("%1 %2").arg(tagOf(entry.type), QString::fromStdString(entry.message));
        }
        return result;
    }

private:
    static QString tagOf(Type type) {
        switch (type) {
        case Type::Error:
            return "ERROR";
        case Type::Warning:
            return "WARN";
        case Type::Info:
        case Type::Debug:
            break;
        }
        return "INFO";
    }

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};
