/*
 * Checks which settings program DesktopPrivacySettings starts for each privacy pane, and with
 * which arguments. The fixture points PATH at a scratch folder of stub shell scripts. Each stub
 * writes its name and arguments to one shared record named started, and started() waits for that
 * record and reads it. Parameterised cases list the programs installed and the command line
 * expected, which shows the order of preference when several programs are present. A separate test
 * covers a pane that no installed program serves.
 */
#include "Platform/Desktop/DesktopPrivacySettings.h"
#include "Support/LogCapture.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Settings programs that record how they were started, on a PATH of their own.
class DesktopPrivacySettingsTest : public ::testing::Test {
protected:
    // PATH is swapped in the constructor and restored in the destructor, so only the stubs can be
    // found during the test and later tests get the original PATH back.
    DesktopPrivacySettingsTest() : m_path(qgetenv("PATH")) {
        qputenv("PATH", m_directory.path().toLocal8Bit());
    }
    ~DesktopPrivacySettingsTest() override { qputenv("PATH", m_path); }

    void install(const QString& name) {
        auto script = m_directory.file(name);
        // Written whole and then renamed, so a reader never sees half a line.
        writeFile(script, QString("#!/bin/sh\necho \"%1 $*\" > '%2.part' && /bin/mv '%2.part' '%2'\n")
                              .arg(name, m_directory.file("started"))
                              .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString started() {
        // The result of the wait is not checked; a program that never starts shows up in the
        // comparison that follows instead.
        waitUntil([&] { return QFile::exists(m_directory.file("started")); });
        return QString::fromUtf8(readFile(m_directory.file("started"))).trimmed();
    }

    ScratchDirectory m_directory;
    QByteArray m_path;
};

// One case: the pane to open, the stubs to install, and the exact record line expected.
struct Opening {
    PrivacyPane pane;
    std::vector<QString> installed;
    QString started;
};

class OpensTheFirstKnownProgram : public DesktopPrivacySettingsTest,
                                  public ::testing::WithParamInterface<Opening> {};

TEST_P(OpensTheFirstKnownProgram, WithItsPaneArguments) {
    for (const auto& name : GetParam().installed)
        install(name);
    DesktopPrivacySettings().open(GetParam().pane);
    EXPECT_EQ(started(), GetParam().started);
}

// The first case has pavucontrol present and still expects gnome-control-center with sound for the
// microphone. The last case has pavucontrol but expects systemsettings with kcm_access, because
// pavucontrol does not serve accessibility.
INSTANTIATE_TEST_SUITE_P(
    Desktops, OpensTheFirstKnownProgram,
    ::testing::Values(
        Opening{
            PrivacyPane::microphone, {"pavucontrol", "gnome-control-center"}, "gnome-control-center sound"},
        Opening{PrivacyPane::microphone, {"pavucontrol"}, "pavucontrol"},
        Opening{PrivacyPane::microphone, {"systemsettings5"}, "systemsettings5 kcm_pulseaudio"},
        Opening{
            PrivacyPane::accessibility, {"gnome-control-center"}, "gnome-control-center universal-access"},
        Opening{PrivacyPane::accessibility, {"pavucontrol", "systemsettings"}, "systemsettings kcm_access"}));

TEST_F(DesktopPrivacySettingsTest, NoKnownProgramLogsAWarning) {
    LogCapture log;
    // pavucontrol serves only the microphone, so the accessibility request has no program and must
    // log the warning. The microphone request then shows the same stub is still found and started.
    install("pavucontrol");
    DesktopPrivacySettings().open(PrivacyPane::accessibility);
    EXPECT_TRUE(log.contains("WARN No accessibility settings program found to open\n"));
    DesktopPrivacySettings().open(PrivacyPane::microphone);
    EXPECT_EQ(started(), "pavucontrol");
}

} // namespace
