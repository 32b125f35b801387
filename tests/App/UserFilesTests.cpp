/*
 * Checks that the user's data and configuration under the Orlavine folders end up readable only by
 * their owner. modeOf reads permission bits with lstat, so a link reports its own mode.
 * SessionUmask sets the common 022 umask for one test and restores the old one afterwards. One
 * test plants group- and world-readable files, then expects makeUserFilesPrivate to make folders
 * 0700 and files 0600. The other calls restrictNewFilesToOwner first and expects databases,
 * settings and folders created later to be owner-only from the start.
 */
#include "App/AppEnvironment.h"
#include "Fakes/FakeLoginItemService.h"
#include "Platform/Files/OwnerOnlyFiles.h"
#include "Storage/Database.h"
#include "Storage/Preferences.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

mode_t modeOf(const QString& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    // Masks to the permission and special bits so modes compare against octal literals.
    return status.st_mode & 07777;
}

// The umask a desktop session usually has, for the life of the object.
class SessionUmask {
public:
    // umask returns the previous mask, which the destructor puts back.
    SessionUmask() : m_previous(::umask(022)) {}
    ~SessionUmask() { ::umask(m_previous); }
    SessionUmask(const SessionUmask&) = delete;
    SessionUmask& operator=(const SessionUmask&) = delete;

private:
    mode_t m_previous;
};

QString dataFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Orlavine";
}

QString configFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Orlavine";
}

// Earlier versions left the history, corrections, audio and settings readable by every local user.
TEST(UserFiles, WhatEarlierVersionsLeftReadableBecomesTheUsersAlone) {
    SessionUmask umask;
    const QStringList files{dataFolder() + "/history.sqlite", dataFolder() + "/history.sqlite-wal",
                            dataFolder() + "/corrections.sqlite", dataFolder() + "/Audio/ID.wav",
                            configFolder() + "/preferences.ini"};
    for (const auto& file : files)
        writeFile(file, "x");
    // These asserts confirm the setup really produced readable modes, so the later 0600 and 0700
    // come from makeUserFilesPrivate.
    ASSERT_EQ(modeOf(dataFolder() + "/history.sqlite"), mode_t(0644));
    ASSERT_EQ(modeOf(dataFolder() + "/Audio"), mode_t(0755));

    AppEnvironment::makeUserFilesPrivate();
    for (const auto& folder : {dataFolder(), dataFolder() + "/Audio", configFolder()})
        EXPECT_EQ(modeOf(folder), mode_t(0700)) << folder.toStdString();
    for (const auto& file : files)
        EXPECT_EQ(modeOf(file), mode_t(0600)) << file.toStdString();
    // The standard locations are real folders, so the test removes what it made.
    QDir(dataFolder()).removeRecursively();
    QDir(configFolder()).removeRecursively();
}

TEST(UserFiles, DatabasesAndSettingsMadeAfterTheStartAreTheUsersAlone) {
    SessionUmask umask;
    restrictNewFilesToOwner();
    ScratchDirectory scratch;
    ASSERT_TRUE(QDir().mkpath(scratch.file("data/Orlavine")));
    {
        Database database(scratch.file("data/Orlavine/history.sqlite"), Database::Access::ReadWrite);
        database.execute("CREATE TABLE t (x)");
    }
    Preferences preferences(scratch.file("config/Orlavine/preferences.ini"),
                            std::make_unique<FakeLoginItemService>());
    // Writing a setting makes the preferences file exist on disk.
    preferences.setKeepAudio(false);
    QDir().mkpath(scratch.file("data/Orlavine/Audio"));
    EXPECT_EQ(modeOf(scratch.file("data/Orlavine")), mode_t(0700));
    EXPECT_EQ(modeOf(scratch.file("data/Orlavine/history.sqlite")), mode_t(0600));
    EXPECT_EQ(modeOf(scratch.file("config/Orlavine")), mode_t(0700));
    EXPECT_EQ(modeOf(scratch.file("config/Orlavine/preferences.ini")), mode_t(0600));
    EXPECT_EQ(modeOf(scratch.file("data/Orlavine/Audio")), mode_t(0700));
}

} // namespace
