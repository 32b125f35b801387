/*
 * Exercises the XDG autostart login item against a scratch autostart folder. item() builds one for
 * a given executable, by default this test binary. The tests register and unregister it, plant
 * hand-written entries to check how status() reads them, and put a plain file where the folder
 * should be to force a registration failure. registerItem and unregisterItem return no value on
 * success and a message on failure.
 */
#include "Platform/Autostart/XdgAutostartLoginItem.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using Status = LoginItemService::Status;

class XdgAutostart : public ::testing::Test {
protected:
    XdgAutostartLoginItem item(const QString& executable = QCoreApplication::applicationFilePath()) {
        return XdgAutostartLoginItem(m_directory.file("autostart"), "com.talmoren.orlavine", "Orlavine",
                                     executable);
    }
    ScratchDirectory m_directory;
};

TEST_F(XdgAutostart, RegisterWritesAnEntryThatStartsTheBinary) {
    auto loginItem = item();
    EXPECT_EQ(loginItem.status(), Status::NotRegistered);
    ASSERT_EQ(loginItem.registerItem(), std::nullopt);
    EXPECT_EQ(loginItem.status(), Status::Enabled);
    auto entry = QString::fromUtf8(readFile(loginItem.entryPath()));
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    // The Exec value is the binary's path in double quotes, followed by a newline.
    EXPECT_TRUE(entry.contains("Exec=\"" + QCoreApplication::applicationFilePath() + "\"\n"));
    ASSERT_EQ(loginItem.unregisterItem(), std::nullopt);
    EXPECT_EQ(loginItem.status(), Status::NotRegistered);
    EXPECT_EQ(loginItem.unregisterItem(), std::nullopt) << "unregistering twice is not an error";
}

TEST_F(XdgAutostart, ExecPathsWithSpecialCharactersRoundTrip) {
    // Quotes, a dollar sign, a backslash, spaces and a percent sign all need escaping in an Exec
    // value. status() reporting Enabled means the written entry still names this program when read
    // back.
    auto program = m_directory.file("dir with \"quotes\" $and\\slashes 100%/orlavine");
    writeFile(program, "#!/bin/sh\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto loginItem = item(program);
    ASSERT_EQ(loginItem.registerItem(), std::nullopt);
    EXPECT_EQ(loginItem.status(), Status::Enabled);
}

TEST_F(XdgAutostart, AnEntrySwitchedOffByTheUserRequiresApproval) {
    auto loginItem = item();
    writeFile(loginItem.entryPath(), "[Desktop Entry]\nType=Application\nExec=/bin/true\nHidden=true\n");
    EXPECT_EQ(loginItem.status(), Status::RequiresApproval);
}

TEST_F(XdgAutostart, AnEntryForAMissingProgramIsNotFound) {
    auto loginItem = item();
    writeFile(loginItem.entryPath(), "[Desktop Entry]\nType=Application\nExec=/nonexistent/orlavine\n");
    EXPECT_EQ(loginItem.status(), Status::NotFound);
}

TEST_F(XdgAutostart, AnUncreatableFolderIsReportedAsAFailure) {
    writeFile(m_directory.file("autostart"), "a file in the folder's place");
    auto failure = item().registerItem();
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->contains("autostart"));
}

} // namespace
