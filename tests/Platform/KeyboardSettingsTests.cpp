/*
 * Checks which program openKeyboardSettings starts and that it starts only one. Unlike the
 * privacy-settings stubs, each stub here writes its own record named after itself. This lets a
 * test tell which programs ran, not just which ran last. An interpreter argument makes it possible
 * to install a stub that exists on PATH but cannot be executed. The tests cover the preference for
 * GNOME, the fall back to KDE only when GNOME's program fails to start, the other desktops'
 * programs, and silence when none is found.
 */
#include "Platform/Desktop/KeyboardSettings.h"
#include "Support/LogCapture.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Settings programs that record how they were started, on a PATH of their own.
class KeyboardSettingsTest : public ::testing::Test {
protected:
    // PATH holds only the scratch folder while the fixture lives, and the destructor restores the
    // saved value.
    KeyboardSettingsTest() : m_path(qgetenv("PATH")) { qputenv("PATH", m_directory.path().toLocal8Bit()); }
    ~KeyboardSettingsTest() override { qputenv("PATH", m_path); }

    // Each program writes its own record, whole and then renamed, so a reader never sees half a line.
    void install(const QString& name, const QString& interpreter = "/bin/sh") {
        auto script = m_directory.file(name);
        auto record = m_directory.file(name + ".started");
        // The interpreter goes into the shebang line, so an interpreter path that does not exist
        // makes exec of the stub fail even though the file is present and executable.
        writeFile(script, QString("#!%1\necho \"%2 $*\" > '%3.part' && /bin/mv '%3.part' '%3'\n")
                              .arg(interpreter, name, record)
                              .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString started(const QString& name) {
        auto record = m_directory.file(name + ".started");
        // Waits for the record, because the stub runs as a separate process after
        // openKeyboardSettings returns.
        waitUntil([&] { return QFile::exists(record); });
        return QString::fromUtf8(readFile(record)).trimmed();
    }
    // Checks at once without waiting, so a false result relies on an earlier wait having let any
    // program run.
    bool wasStarted(const QString& name) const { return QFile::exists(m_directory.file(name + ".started")); }

    ScratchDirectory m_directory;
    QByteArray m_path;
};

TEST_F(KeyboardSettingsTest, OpensGnomesKeyboardPaneAndNothingElse) {
    install("gnome-control-center");
    install("systemsettings");
    openKeyboardSettings();
    EXPECT_EQ(started("gnome-control-center"), "gnome-control-center keyboard");
    // The second program would have been started at once, before the first one had even run.
    EXPECT_FALSE(wasStarted("systemsettings"));
}

TEST_F(KeyboardSettingsTest, TriesKdeOnlyWhenGnomesProgramCannotStart) {
    // gnome-control-center exists but cannot start, so the fallback must react to the start
    // failure itself rather than to the program being absent.
    install("gnome-control-center", "/nonexistent/interpreter");
    install("systemsettings");
    openKeyboardSettings();
    EXPECT_EQ(started("systemsettings"), "systemsettings kcm_keyboard");
    // The stub never ran, so it left no record.
    EXPECT_FALSE(wasStarted("gnome-control-center"));
}

struct Desktop {
    const char* installed;
    const char* started;
};

class FindsTheDesktopsProgram : public KeyboardSettingsTest, public ::testing::WithParamInterface<Desktop> {};

TEST_P(FindsTheDesktopsProgram, WithItsKeyboardPane) {
    install(GetParam().installed);
    openKeyboardSettings();
    EXPECT_EQ(started(GetParam().installed), GetParam().started);
}

// Each desktop's program is installed alone. systemsettings5 gets kcm_keyboard, while the Xfce and
// MATE programs are expected with no arguments.
INSTANTIATE_TEST_SUITE_P(Desktops, FindsTheDesktopsProgram,
                         ::testing::Values(Desktop{"systemsettings5", "systemsettings5 kcm_keyboard"},
                                           Desktop{"xfce4-keyboard-settings", "xfce4-keyboard-settings"},
                                           Desktop{"mate-keyboard-properties", "mate-keyboard-properties"}));

TEST_F(KeyboardSettingsTest, NoProgramReportsNothing) {
    LogCapture log;
    // pavucontrol is not a keyboard program, so nothing is started, and unlike the privacy
    // settings nothing is logged either.
    install("pavucontrol");
    openKeyboardSettings();
    EXPECT_EQ(log.text(), "");
}

} // namespace
