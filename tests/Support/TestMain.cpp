#include "Style/Typography.h"
#include "Support/SharedLog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Every test program gets XDG and temporary folders of its own so nothing touches the user's files,
// and a QApplication (offscreen for unit tests, the test display for integration tests).
int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + "/orlavine-test-home-XXXXXX");
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        auto path = home.filePath(QString::fromLatin1(variable).toLower());
        QDir().mkpath(path);
        qputenv(variable, path.toLocal8Bit());
    }
    QDir().mkpath(home.filePath("tmp"));
    qputenv("TMPDIR", home.filePath("tmp").toLocal8Bit());
    // Recordings in progress go to the runtime folder: one of its own per test program, private as
    // the session's is.
    QDir().mkpath(home.filePath("runtime"));
    QFile::setPermissions(home.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", home.filePath("runtime").toLocal8Bit());
    QApplication application(argc, argv);
    // As the application does at start, so that views are tested and shown as users see them.
    Typography::applyApplicationFont();
    installSharedLogSink();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
