/*
 * Sends log lines to the systemd journal, with the subsystem and category as extra fields, or to
 * syslog when the journal socket is not writable. The choice is made once in the constructor, and
 * the destructor closes syslog only if it was opened.
 */
#include "Platform/SystemLog/JournalSystemLog.h"

#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace {

// Each sink level maps to the matching syslog priority; a value outside the four listed gets
// LOG_INFO.
int priorityOf(LogSink::Type type) {
    switch (type) {
    case LogSink::Type::Error:
        return LOG_ERR;
    case LogSink::Type::Warning:
        return LOG_WARNING;
    case LogSink::Type::Info:
        return LOG_INFO;
    case LogSink::Type::Debug:
        return LOG_DEBUG;
    }
    return LOG_INFO;
}

} // namespace

// The socket is tested once here; a journal that starts later is not picked up, and the instance
// keeps using syslog.
JournalSystemLog::JournalSystemLog(std::string subsystem, std::string category)
    : m_subsystem(std::move(subsystem)), m_category(std::move(category)),
      m_useJournal(access("/run/systemd/journal/socket", W_OK) == 0) {
    if (!m_useJournal)
        openlog("orlavine", LOG_PID, LOG_USER);
}

JournalSystemLog::~JournalSystemLog() {
    if (!m_useJournal)
        closelog();
}

bool JournalSystemLog::isEnabled(Type) const {
    return true;
}

// The string_view need not end in a null byte, so its length is passed explicitly through %.*s
// instead of reading a C string.
void JournalSystemLog::write(Type type, std::string_view message) {
    const int priority = priorityOf(type);
    const int length = static_cast<int>(message.size());
    if (m_useJournal) {
        // The trailing nullptr ends sd_journal_send's variable list of fields.
        sd_journal_send("MESSAGE=%.*s", length, message.data(), "PRIORITY=%i", priority,
                        "SYSLOG_IDENTIFIER=orlavine", "ORLAVINE_SUBSYSTEM=%s", m_subsystem.c_str(),
                        "ORLAVINE_CATEGORY=%s", m_category.c_str(), nullptr);
        return;
    }
    // Syslog has no custom fields, so subsystem and category go into a "[subsystem:category]"
    // prefix.
    syslog(priority, "[%s:%s] %.*s", m_subsystem.c_str(), m_category.c_str(), length, message.data());
}
