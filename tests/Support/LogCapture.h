#pragma once

#include "Core/Logger.h"
#include "Support/TestSupport.h"

#include <QFileInfo>

// The lines the shared logger writes to its file from construction on.
class LogCapture {
public:
    LogCapture() {
        Logger::shared().bootstrap();
        Logger::shared().flush();
        m_start = QFileInfo(Logger::shared().logFile()).size();
    }
    QString text() const {
        Logger::shared().flush();
        return QString::fromUtf8(readFile(Logger::shared().logFile()).mid(m_start));
    }
    bool contains(const QString& part) const { return text().contains(part); }

private:
    qint64 m_start = 0;
};
