#pragma once

#include "Support/SharedLog.h"

#include <QRegularExpression>
#include <QStringList>

// The lines the shared logger logs from now on, each as its tag and message ("INFO Recording ...").
class LogLines {
public:
    QStringList lines() const { return sharedLogLines().mid(m_skip); }
    QStringList matching(const QString& start) const {
        return lines().filter(QRegularExpression("^" + QRegularExpression::escape(start)));
    }

private:
    qsizetype m_skip = sharedLogLines().size();
};
