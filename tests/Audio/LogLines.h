#pragma once

#include "Core/Logger.h"
#include "Support/TestSupport.h"

#include <QRegularExpression>
#include <QStringList>

// The lines the shared logger writes from now on, each as its tag and message ("INFO Recording ...").
class LogLines {
public:
    LogLines() {
        Logger::shared().bootstrap();
        m_skip = all().size();
    }
    QStringList lines() const { return all().mid(m_skip); }
    QStringList matching(const QString& start) const {
        return lines().filter(QRegularExpression("^" + QRegularExpression::escape(start)));
    }

private:
    static QStringList all() {
        Logger::shared().flush();
        QStringList result;
        for (const auto& line :
             QString::fromUtf8(readFile(Logger::shared().logFile())).split('\n', Qt::SkipEmptyParts))
            result << line.section(' ', 1);
        return result;
    }

    qsizetype m_skip = 0;
};
