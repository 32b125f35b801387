#pragma once

#include <QStringList>

// The lines Logger::shared() has logged since the test program started, as the log file shows them after
// the time stamp ("WARN message"). The test program's main installs the sink that keeps them.
void installSharedLogSink();
QStringList sharedLogLines();
// The lines from the one numbered `from` on as the file has them, but for the time stamps:
// " WARN message\n" each.
QString sharedLogText(qsizetype from = 0);
bool sharedLogContains(const QString& fragment);
