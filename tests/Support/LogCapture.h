#pragma once

#include "Support/SharedLog.h"

// The lines the shared logger logs from construction on.
class LogCapture {
public:
    QString text() const { return sharedLogText(m_start); }
    bool contains(const QString& part) const { return text().contains(part); }

private:
    qsizetype m_start = sharedLogLines().size();
};
