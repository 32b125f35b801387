#pragma once

#include "Core/LogSink.h"

#include <string>

// Writes to the systemd journal with the subsystem and category as fields; falls back to syslog(3)
// when no journal is listening.
class JournalSystemLog final : public LogSink {
public:
    JournalSystemLog(std::string subsystem, std::string category);
    ~JournalSystemLog() override;

    bool isEnabled(Type type) const override;
    void write(Type type, std::string_view message) override;

private:
    std::string m_subsystem;
    std::string m_category;
    bool m_useJournal;
};
