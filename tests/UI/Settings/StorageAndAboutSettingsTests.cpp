/*
 * Tests that drive the storage and about settings panes through real widgets, clicks and key
 * presses. The fixture builds a StorageSettingsView over a scratch preferences file, a freshly
 * bootstrapped history database and an audio archive. The storage tests then check what the pane
 * stores, deletes or reveals. The stepper test walks a table of start values and arrow presses to
 * check step sizes and clamping. The confirmation tests open the clear-history dialog and check
 * its look, its wording and what each answer leaves behind. The about pane tests feed bundle JSON
 * files to check the version line, and route an update check through a driver that records what it
 * is shown.
 */
#include "Audio/AudioArchive.h"
#include "Core/Logger.h"
#include "Fakes/FakeLoginItemService.h"
#include "Storage/Database.h"
#include "Storage/HistoryStore.h"
#include "Storage/Preferences.h"
#include "Storage/UsageTracker.h"
#include "Style/Contrast.h"
#include "Support/SavedHistory.h"
#include "Support/TestSupport.h"
#include "UI/Settings/AboutSettingsView.h"
#include "UI/Settings/StorageSettingsView.h"
#include "UI/Widgets/PreferenceStepper.h"
#include "Updates/UpdaterController.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Saves a grab of the widget under the directory named by ORLAVINE_ARTIFACTS_DIR. If the variable
// is unset or empty, the ASSERT fails and returns from this helper only, not from the calling
// test.
void screenshot(QWidget& widget, const QString& name) {
    const QString directory = qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR");
    ASSERT_FALSE(directory.isEmpty());
    QDir().mkpath(directory);
    EXPECT_TRUE(widget.grab().save(directory + "/" + name));
}

// Builds a finished, pasted entry whose transcript comes from the id, so "A" gives "text of A".
// Its provider and model match the usage row that fillHistory records.
TranscriptionEntry entry(const QString& id) {
    TranscriptionEntry value;
    value.id = id;
    value.createdAt = QDateTime::currentDateTimeUtc();
    value.provider = "parakeet";
    value.model = "tdt";
    value.finalTranscript = "text of " + id;
    value.pasteStatus = "pasted";
    value.transcriptionStatus = "ok";
    return value;
}

class StoragePane : public ::testing::Test {
protected:
    // Removes the whole folder holding the history database before bootstrap, so each test starts
    // from an empty store. The reveal callback only records paths in m_revealed.
    void SetUp() override {
        QDir(QFileInfo(m_history.databaseURL()).absolutePath()).removeRecursively();
        m_history.bootstrap();
        m_archive.ensureDirectory();
        m_pane = std::make_unique<StorageSettingsView>(StorageSettingsView::Services{
            m_preferences, m_history, m_archive, [this](const QString& path) { m_revealed << path; }});
        m_pane->resize(620, 420);
        m_pane->show();
        // Waiting for exposure lets layout settle before tests read widget sizes.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pane.get()));
    }

    // findChild returns null for an unknown name, and these helpers dereference it directly.
    StepperArrows* stepper(const char* name) { return m_pane->findChild<PreferenceStepper*>(name)->arrows(); }
    QString valueText(const char* name) { return m_pane->findChild<PreferenceStepper*>(name)->valueText(); }

    // Leaves the stores holding two entries (A and B), two archived files containing only "RIFF",
    // and one usage row; the cancel and delete tests compare against these counts.
    void fillHistory() {
        m_preferences.setKeepAudio(true);
        for (const char* id : {"A", "B"}) {
            m_history.save(entry(id));
            auto recording = m_directory.file(QString(id) + ".wav");
            writeFile(recording, "RIFF");
            ASSERT_TRUE(m_archive.archive(recording, id));
        }
        m_usage.record("parakeet", "tdt", 2.0);
        ASSERT_EQ(m_history.entries().size(), 2);
    }
    // Counts rows of the usage table by querying the history database directly.
    int usageRows() {
        return readSavedHistory(m_history, [](Database& database) {
            return int(database.fetchAll("SELECT provider FROM usage").size());
        });
    }
    // Counts only regular files, so an archive directory that survives a wipe still reads as 0.
    int archivedFiles() {
        return int(QDir(m_archive.directoryURL()).entryList(QDir::Files | QDir::NoDotAndDotDot).size());
    }
    // The pane exposes the open dialog through confirmation(); tests poll it until it is null to
    // know the dialog has closed.
    QMessageBox* openConfirmation() {
        QTest::mouseClick(m_pane->findChild<QPushButton*>("clearAllHistoryButton"), Qt::LeftButton);
        return m_pane->confirmation();
    }

    // Declaration order is initialization order: preferences need m_directory, m_usage needs
    // m_history, and m_archive needs m_preferences.
    ScratchDirectory m_directory;
    Preferences m_preferences{m_directory.file("preferences.ini"), std::make_unique<FakeLoginItemService>()};
    HistoryStore m_history{BundleInfo::main(), Logger::shared()};
    UsageTracker m_usage{m_history};
    AudioArchive m_archive{m_preferences};
    QStringList m_revealed;
    std::unique_ptr<StorageSettingsView> m_pane;
};

// The defaults are 90 days and 1000 entries.
TEST_F(StoragePane, SteppersShowAndStoreTheirKeysWithinTheirRanges) {
    EXPECT_EQ(stepper("keepForStepper")->value(), 90);
    EXPECT_EQ(valueText("keepForStepper"), "90 days");
    EXPECT_EQ(stepper("keepAtMostStepper")->value(), 1000);
    EXPECT_EQ(valueText("keepAtMostStepper"), "1000 entries");
    screenshot(*m_pane, "storage.png");

    // Each row shows a step size or a clamp. retentionDays moves by 1 within 1..365, so 364 plus
    // three Ups stops at 365. maxHistoryEntries moves by 50 within 50..10000, so 1000 plus two Ups
    // gives 1100, and 9950 plus four Ups stops at 10000.
    const struct {
        const char* stepper;
        const char* key;
        int start;
        int steps;
        int expected;
        const char* text;
    } table[] = {
        {"keepForStepper", "retentionDays", 2, -1, 1, "1 days"},
        {"keepForStepper", "retentionDays", 1, -1, 1, "1 days"},
        {"keepForStepper", "retentionDays", 364, 3, 365, "365 days"},
        {"keepAtMostStepper", "maxHistoryEntries", 100, -1, 50, "50 entries"},
        {"keepAtMostStepper", "maxHistoryEntries", 50, -1, 50, "50 entries"},
        {"keepAtMostStepper", "maxHistoryEntries", 1000, 2, 1100, "1100 entries"},
        {"keepAtMostStepper", "maxHistoryEntries", 9950, 4, 10000, "10000 entries"},
    };
    for (const auto& row : table) {
        // Setting the key directly first checks that the stepper follows changes made outside the
        // pane.
        m_preferences.setValue(row.key, row.start);
        EXPECT_EQ(stepper(row.stepper)->value(), row.start) << row.key;
        // Arrow keys reach the stepper only while it has focus.
        stepper(row.stepper)->setFocus();
        for (int i = 0; i < std::abs(row.steps); ++i)
            QTest::keyClick(stepper(row.stepper), row.steps > 0 ? Qt::Key_Up : Qt::Key_Down);
        // Checks the stored preference as well as the displayed value.
        EXPECT_EQ(m_preferences.value(row.key).toInt(), row.expected) << row.key << " from " << row.start;
        EXPECT_EQ(stepper(row.stepper)->value(), row.expected);
        EXPECT_EQ(valueText(row.stepper), row.text);
    }
    // Typing does not change a value.
    stepper("keepForStepper")->setFocus();
    // Retention is 365 after the table, and typing "7" must leave it there.
    QTest::keyClicks(stepper("keepForStepper"), "7");
    EXPECT_EQ(m_preferences.retentionDays(), 365);
}

// Deleting the folder first means the click has to recreate it. The reveal callback gets the
// database file path, not the folder.
TEST_F(StoragePane, RevealCreatesTheFolderAndShowsTheDatabaseFile) {
    const auto folder = QFileInfo(m_history.databaseURL()).absolutePath();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QTest::mouseClick(m_pane->findChild<QPushButton*>("revealDatabaseInFileManagerButton"), Qt::LeftButton);
    EXPECT_EQ(m_revealed, QStringList{folder + "/history.sqlite"});
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

// Requires at least 14 pixels of padding on each side of the text, which means button width minus
// text advance must be 28 or more.
TEST_F(StoragePane, ButtonsHaveRoomBesideTheirLabels) {
    for (const char* name : {"revealDatabaseInFileManagerButton", "clearAllHistoryButton"}) {
        auto* button = m_pane->findChild<QPushButton*>(name);
        ASSERT_TRUE(button) << name;
        const int label = button->fontMetrics().horizontalAdvance(button->text());
        EXPECT_GE(button->width() - label, 2 * 14) << name;
    }
}

// The dialog uses a custom pixmap instead of a style icon. The destructive button's text must meet
// the contrast minimum against its background and have a red channel more than twice its green.
TEST_F(StoragePane, TheConfirmationLooksLikeTheApplication) {
    auto* box = openConfirmation();
    ASSERT_TRUE(box);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon) << "our own symbol, not the style's";
    EXPECT_FALSE(box->iconPixmap().isNull());
    EXPECT_GE(box->width(), 380) << "the message reads in long lines";
    auto* destructive = box->findChild<QPushButton*>("deleteEverythingButton");
    const QColor red = destructive->palette().color(QPalette::ButtonText);
    EXPECT_GE(Contrast::ratio(red, destructive->palette().color(QPalette::Button)),
              Contrast::kMinimumTextRatio);
    EXPECT_GT(red.red(), 2 * red.green()) << "drawn in red";
    // Cancelling closes the dialog so it does not outlive the test.
    box->button(QMessageBox::Cancel)->click();
}

// Cancel is both the default and the escape button, so Return or Escape cannot delete anything;
// afterwards the counts from fillHistory are unchanged.
TEST_F(StoragePane, CancelLeavesHistoryAndAudioAlone) {
    fillHistory();
    auto* box = openConfirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Delete all transcription history?");
    EXPECT_EQ(box->informativeText(),
              "This removes every transcription, all edits, and all archived audio. This cannot be undone.");
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Cancel));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    screenshot(*box, "storage-confirmation.png");
    box->button(QMessageBox::Cancel)->click();
    // Waits for the pane to drop its dialog before reading the stores.
    ASSERT_TRUE(waitUntil([&] { return !m_pane->confirmation(); }));
    EXPECT_EQ(m_history.entries().size(), 2);
    EXPECT_EQ(archivedFiles(), 2);
    EXPECT_EQ(usageRows(), 1);
}

// Deleting clears entries and archived files but keeps the archive directory and the usage row, so
// usage totals survive a history wipe.
TEST_F(StoragePane, DeleteEverythingEmptiesHistoryAndArchiveButKeepsUsage) {
    fillHistory();
    auto* box = openConfirmation();
    ASSERT_TRUE(box);
    auto* destructive = box->findChild<QPushButton*>("deleteEverythingButton");
    ASSERT_TRUE(destructive);
    EXPECT_EQ(destructive->text(), "Delete everything");
    EXPECT_EQ(box->buttonRole(destructive), QMessageBox::DestructiveRole);
    destructive->click();
    ASSERT_TRUE(waitUntil([&] { return !m_pane->confirmation(); }));
    EXPECT_TRUE(m_history.entries().isEmpty());
    EXPECT_TRUE(QFileInfo(m_archive.directoryURL()).isDir());
    EXPECT_EQ(archivedFiles(), 0);
    EXPECT_EQ(usageRows(), 1);
}

// Appends each shown result to a test-owned vector, together with whether the user started the
// check. It holds a reference, so the vector must outlive the driver.
class RecordingUpdateDriver final : public UpdateUserDriver {
public:
    explicit RecordingUpdateDriver(std::vector<std::pair<UpdateCheckResult, bool>>& shown) : m_shown(shown) {}
    void show(const UpdateCheckResult& result, bool userInitiated) override {
        m_shown.emplace_back(result, userInitiated);
    }

private:
    std::vector<std::pair<UpdateCheckResult, bool>>& m_shown;
};

// Each version part falls back to "unknown" on its own: when its key is missing, or when the value
// is not a string, as with the number 3.
TEST(AboutPane, VersionLineComesFromTheBundleWithUnknownForMissingKeys) {
    ScratchDirectory directory;
    const auto file = directory.file("bundle-info.json");
    const struct {
        const char* json;
        const char* expected;
    } table[] = {
        {R"({"CFBundleShortVersionString": "1.4.2", "CFBundleVersion": "42"})", "Version 1.4.2 (build 42)"},
        {R"({"CFBundleShortVersionString": "1.4.2"})", "Version 1.4.2 (build unknown)"},
        {R"({"CFBundleShortVersionString": 3, "CFBundleVersion": "7"})", "Version unknown (build 7)"},
        {"{}", "Version unknown (build unknown)"},
    };
    for (const auto& row : table) {
        writeFile(file, row.json);
        EXPECT_EQ(AboutSettingsView::versionLine(BundleInfo(file)), row.expected) << row.json;
    }
    // A bundle path with no file behaves like an empty object.
    QFile::remove(file);
    EXPECT_EQ(AboutSettingsView::versionLine(BundleInfo(file)), "Version unknown (build unknown)");
}

// Checks the version label, glyph size and privacy text, then checks that the label is rebuilt on
// each show and that a click reaches the updater only after a checker is started.
TEST(AboutPane, ShowsTheBundlesVersionOnEveryAppearanceAndChecksThroughTheUpdater) {
    ScratchDirectory directory;
    const auto file = directory.file("bundle-info.json");
    writeFile(file, R"({"CFBundleShortVersionString": "2.0", "CFBundleVersion": "200"})");
    UpdaterController updater;
    AboutSettingsView pane(BundleInfo(file), updater);
    pane.resize(620, 640);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    auto* version = pane.findChild<QLabel*>("versionLabel");
    EXPECT_EQ(version->text(), "Version 2.0 (build 200)");
    EXPECT_EQ(pane.findChild<QLabel*>("brandGlyph")->size(), QSize(96, 96));
    EXPECT_EQ(pane.findChild<QLabel*>("privacyStatementLabel")->text(),
              "Speech recognition and guarded language-model cleanup run on this computer. Recordings, "
              "transcripts, vocabulary, history, and usage data are not sent to Orlavine or an external "
              "transcription provider. The models download once and then work offline.");
    screenshot(pane, "about.png");

    // The pane is hidden and shown again after the file is rewritten, and the label now reads the
    // new contents with the build unknown.
    writeFile(file, R"({"CFBundleShortVersionString": "2.1"})");
    pane.hide();
    pane.show();
    EXPECT_EQ(version->text(), "Version 2.1 (build unknown)");

    auto* check = pane.findChild<QPushButton*>("checkForUpdatesButton");
    EXPECT_EQ(check->text(), "Check for updates…");
    // Without a checker nothing happens.
    QTest::mouseClick(check, Qt::LeftButton);
    std::vector<std::pair<UpdateCheckResult, bool>> shown;
    // With a checker started, one click yields exactly one shown result: notConfigured for this
    // bundle, with the flag marking it as started by the user.
    updater.startUpdater(std::make_unique<UpdateChecker>(
        BundleInfo(file), std::make_unique<RecordingUpdateDriver>(shown), UpdateChecker::Timing{}));
    QTest::mouseClick(check, Qt::LeftButton);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first.kind, UpdateCheckResult::Kind::notConfigured);
    EXPECT_TRUE(shown[0].second);
}

} // namespace
