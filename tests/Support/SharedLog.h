#pragma once

#include "Core/Logger.h"

#include <QFile>
#include <QStringList>

// The lines Logger::shared() has written to its file so far; the first call creates the file.
inline QStringList sharedLogLines() {
    auto& logger = Logger::shared();
    if (!QFile::exists(logger.logFile()))
        logger.bootstrap();
    logger.flush();
    QFile file(logger.logFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}
