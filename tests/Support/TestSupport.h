#pragma once

#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <functional>

// Processes events until predicate holds or the timeout passes; returns the predicate's last value.
bool waitUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A directory of its own for one test, removed afterwards.
class ScratchDirectory {
public:
    ScratchDirectory();
    QString path() const { return m_directory.path(); }
    QString file(const QString& name) const { return m_directory.filePath(name); }

private:
    QTemporaryDir m_directory;
};

// Writes bytes to a file, creating its folder; fails the test when it cannot.
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
