#pragma once

#include <QDateTime>
#include <cmath>

// Points in time are stored as REAL seconds since 1970-01-01 00:00 UTC.
inline double secondsSince1970(const QDateTime& time) {
    return double(time.toMSecsSinceEpoch()) / 1000.0;
}

inline QDateTime timeFromSeconds(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}
