/*
 * Helpers shared by the tests: a wait that keeps the Qt event loop running while it polls, a
 * per-test scratch directory, and reading and writing whole files.
 */
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        // Once the timeout has passed, the predicate gets one last try, so a condition that became
        // true during the final sleep still counts.
        if (timer.elapsed() > timeout.count())
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

ScratchDirectory::ScratchDirectory() : m_directory(QDir::tempPath() + "/orlavine-test-XXXXXX") {
    EXPECT_TRUE(m_directory.isValid());
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // ASSERT in a void function only returns from that function. The calling test marks itself
    // failed but keeps running.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A file that is missing or cannot be opened reads as empty bytes, the same as an empty file
    // does.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
