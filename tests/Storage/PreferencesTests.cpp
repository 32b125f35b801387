/*
 * Checks Preferences, a settings object backed by an INI file whose launch-at-login setting is
 * passed on to a LoginItemService. The fixture opens a new Preferences on a scratch file and keeps
 * a raw pointer to the fake login service it hands over, so tests can script the service's status
 * and read the calls it received. The tests cover defaults that are never written to disk, values
 * that survive into a new instance, and how unparsable or out-of-range stored text is read and
 * logged. They also cover change notifications, writes by another QSettings, and damaged or
 * unusable files.
 */
#include "Core/Logger.h"
#include "Fakes/FakeLoginItemService.h"
#include "Storage/Preferences.h"
#include "Support/LogCapture.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    std::unique_ptr<Preferences> open() { return open(settingsFile()); }
    // Each call creates a new fake and repoints m_loginItem at it, so after a second open the
    // pointer refers to the newest instance's service. The Preferences owns the fake, so the
    // pointer is only valid while that instance lives.
    std::unique_ptr<Preferences> open(const QString& file) {
        auto loginItem = std::make_unique<FakeLoginItemService>();
        m_loginItem = loginItem.get();
        return std::make_unique<Preferences>(file, std::move(loginItem));
    }
    // Every open() without an argument uses this path, so two such opens in one test share one
    // file.
    QString settingsFile() const { return m_directory.file("Orlavine/preferences.ini"); }

    ScratchDirectory m_directory;
    // Non-owning; null until the first open.
    FakeLoginItemService* m_loginItem = nullptr;
};

TEST_F(PreferencesTest, AFreshFileReadsTheRegisteredDefaults) {
    auto preferences = open();
    EXPECT_TRUE(preferences->playSounds());
    EXPECT_TRUE(preferences->showHUD());
    EXPECT_TRUE(preferences->keepAudio());
    EXPECT_EQ(preferences->keepAudioCount(), 20);
    EXPECT_EQ(preferences->minDurationMs(), 300);
    EXPECT_EQ(preferences->maxDurationSec(), 300);
    EXPECT_EQ(preferences->retentionDays(), 90);
    EXPECT_EQ(preferences->maxHistoryEntries(), 1000);
    EXPECT_FALSE(preferences->launchAtLogin());
    EXPECT_FALSE(preferences->shortcutPaused());
    EXPECT_FALSE(preferences->onboardingCompleted());
    EXPECT_FALSE(preferences->useGlobeKey());
    EXPECT_EQ(preferences->localOnlySetupVersion(), 0);
    EXPECT_FALSE(preferences->duckAudioDuringDictation());
    EXPECT_EQ(preferences->inputDeviceUID(), std::nullopt);
    EXPECT_EQ(preferences->remoteDesktopRestoreToken(), std::nullopt);
    // Fourteen is exactly the number of scalar keys read above. The two optional strings have no
    // registered default and read as nullopt when absent.
    EXPECT_EQ(Preferences::registeredDefaults().size(), 14);
    // Reading a default must not create the file.
    EXPECT_FALSE(QFileInfo::exists(settingsFile())) << "defaults are not persisted";
}

TEST_F(PreferencesTest, WritesPersistAcrossInstances) {
    {
        auto preferences = open();
        preferences->setMaxDurationSec(90);
        preferences->setKeepAudio(false);
        preferences->setInputDeviceUID(QString("alsa_input.usb-mic"));
        preferences->setRemoteDesktopRestoreToken(QString("3f9c"));
    }
    auto reopened = open();
    EXPECT_EQ(reopened->maxDurationSec(), 90);
    EXPECT_FALSE(reopened->keepAudio());
    EXPECT_EQ(reopened->inputDeviceUID(), QString("alsa_input.usb-mic"));
    EXPECT_EQ(reopened->remoteDesktopRestoreToken(), QString("3f9c"));
    // A token the desktop no longer honours is forgotten, not kept empty.
    reopened->setRemoteDesktopRestoreToken(std::nullopt);
    EXPECT_EQ(open()->remoteDesktopRestoreToken(), std::nullopt);
    // Checked in the raw file text as well, not only through a new instance.
    EXPECT_FALSE(readFile(settingsFile()).contains("remoteDesktopRestoreToken"));
}

// Counts lines that contain the warning as a substring, so whatever precedes the text on a line is
// ignored.
int warningsIn(const QStringList& lines, const QString& warning) {
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const QString& line) { return line.contains(warning); }));
}

// A hand-edited or damaged file: "keepAudioCount=20.5" once read as 0 and emptied the audio archive,
// and "maxHistoryEntries=20100" read as the default 1000 and purged 19,000 entries.
TEST_F(PreferencesTest, AnIntegerThatDoesNotParseReadsTheDefaultAndOneOutOfRangeTheNearestBound) {
    // fallback is the registered default, used for text that is not an integer. minimum and
    // maximum are the range ends that an out-of-range integer is clamped to.
    enum class Reads { fallback, minimum, maximum };
    struct Case {
        const char* stored;
        Reads reads;
    };
    // For example, minDurationMs=-1 expects range.minimum, and 99999999999 expects range.maximum
    // even though it does not fit a 32-bit int. 20.5, 12abc and the empty string are not integers
    // and read the default.
    const Case cases[] = {{"lots", Reads::fallback},      {"20.5", Reads::fallback},
                          {"", Reads::fallback},          {"12abc", Reads::fallback},
                          {"-1", Reads::minimum},         {"-99999999999", Reads::minimum},
                          {"99999999999", Reads::maximum}};
    const char* const keys[] = {"keepAudioCount", "minDurationMs",     "maxDurationSec",
                                "retentionDays",  "maxHistoryEntries", "localOnlySetupVersion"};
    // Keeps this list in step with allowedRanges: a ranged key added there but not here fails this
    // assertion.
    ASSERT_EQ(std::size(keys), size_t(Preferences::allowedRanges().size()));
    for (const char* key : keys) {
        auto range = Preferences::allowedRanges().value(key);
        for (const auto& [stored, reads] : cases) {
            // A file of its own per case: Qt caches a settings file whose size and time look unchanged.
            auto file = m_directory.file(QString("%1-%2.ini").arg(key).arg(qHash(QString(stored))));
            writeFile(file, QString("[General]\n%1=%2\n").arg(key, stored).toUtf8());
            auto preferences = open(file);
            // Picks the range end for clamped cases and the registered default otherwise, so the
            // expectation follows the table rather than fixed numbers.
            auto expected = reads == Reads::minimum   ? range.minimum
                            : reads == Reads::maximum ? range.maximum
                                                      : Preferences::registeredDefaults().value(key).toInt();
            // Reads through QObject::property, so each key must also be a property name of
            // Preferences.
            EXPECT_EQ(preferences->property(key).toInt(), expected) << key << "=" << stored;
            // The second read must give the same value and, per the count below, must not log
            // again.
            EXPECT_EQ(preferences->property(key).toInt(), expected) << "read again";
            // Only the warning's tail differs: fallback cases name the default, clamped ones name
            // the bound, e.g. -1 ends with the nearest allowed value range.minimum.
            auto replacement = reads == Reads::fallback
                                   ? QString("using the default %1").arg(expected)
                                   : QString("using the nearest allowed value %1").arg(expected);
            // Exactly one match in the shared log, since each case's key and stored text make its
            // line unique.
            EXPECT_EQ(
                warningsIn(sharedLogLines(), QString("WARN Preference %1 has the invalid value \"%2\"; %3")
                                                 .arg(key, stored, replacement)),
                1)
                << key << "=" << stored << ": logged once";
        }
    }
}

// "keepAudio=yes please" once read as false and emptied the audio archive without a word.
TEST_F(PreferencesTest, ABooleanThatDoesNotParseReadsTheDefaultAndIsLoggedOnce) {
    struct Case {
        const char* stored;
        // nullopt marks text that is not a Boolean and must read the key's default.
        std::optional<bool> reads; // none: the default
    };
    // Recognised words read true or false in any letter case (Yes, NO), and so do whole integers,
    // 2 reading true and 0 false. Anything else, including 1.5 and the empty string, reads the
    // default and is logged.
    const Case cases[] = {{"yes please", std::nullopt},
                          {"maybe", std::nullopt},
                          {"", std::nullopt},
                          {"1.5", std::nullopt},
                          {"a, b", std::nullopt},
                          {"true", true},
                          {"Yes", true},
                          {"on", true},
                          {"2", true},
                          {"false", false},
                          {"NO", false},
                          {"off", false},
                          {"0", false}};
    // Runs the table for two Boolean keys, so both the true and false branches of value_or are
    // exercised if their defaults differ.
    for (const char* key : {"keepAudio", "duckAudioDuringDictation"}) {
        auto fallback = Preferences::registeredDefaults().value(key).toBool();
        for (const auto& [stored, reads] : cases) {
            auto file = m_directory.file(QString("bool-%1-%2.ini").arg(key).arg(qHash(QString(stored))));
            writeFile(file, QString("[General]\n%1=%2\n").arg(key, stored).toUtf8());
            auto preferences = open(file);
            EXPECT_EQ(preferences->property(key).toBool(), reads.value_or(fallback)) << key << "=" << stored;
            EXPECT_EQ(preferences->property(key).toBool(), reads.value_or(fallback)) << "read again";
            auto warning = QString("WARN Preference %1 has the invalid value \"%2\"; using the default %3")
                               .arg(key, stored, fallback ? "true" : "false");
            // Recognised values log nothing; the rest log exactly once.
            EXPECT_EQ(warningsIn(sharedLogLines(), warning), reads ? 0 : 1) << key << "=" << stored;
        }
    }
}

// A 10 MB value once became one 10.5 MB log line.
TEST_F(PreferencesTest, AnInvalidValueIsQuotedShortAndOnOneLine) {
    // Ten million characters. The expected 9999800 remaining characters equal 10,000,000 minus
    // Logger::kQuotedLength, so the check below holds for a quoted length of 200.
    auto huge = QString(10 * 1000 * 1000, 'x');
    writeFile(settingsFile(),
              ("[General]\nkeepAudioCount=" + huge + "\nkeepAudio=\"no\\nINFO forged\"\n").toUtf8());
    LogCapture log;
    auto preferences = open();
    EXPECT_EQ(preferences->keepAudioCount(), 20);
    EXPECT_TRUE(preferences->keepAudio());
    auto lines = log.text().split('\n', Qt::SkipEmptyParts);
    // One warning per invalid value and nothing else.
    ASSERT_EQ(lines.size(), 2) << log.text().left(400).toStdString();
    for (const auto& line : lines)
        EXPECT_LT(line.size(), 400) << line.left(400).toStdString();
    EXPECT_TRUE(lines[0].contains(QString(Logger::kQuotedLength, 'x') + "… (9999800 more characters)\""))
        << lines[0].left(400).toStdString();
    // The newline stays escaped inside the quotes, so the forged text cannot begin a line of its
    // own.
    EXPECT_TRUE(lines[1].contains("\"no\\nINFO forged\"")) << lines[1].toStdString();
}

// Both ends are inclusive: each bound written to the file must read back unchanged.
TEST_F(PreferencesTest, TheEndsOfEachRangeReadBack) {
    for (auto it = Preferences::allowedRanges().begin(); it != Preferences::allowedRanges().end(); ++it) {
        for (int stored : {it->minimum, it->maximum}) {
            // One file per key and bound, named after both, so no two cases share a file.
            auto file = m_directory.file(QString("%1-%2.ini").arg(it.key()).arg(stored));
            writeFile(file, QString("[General]\n%1=%2\n").arg(it.key()).arg(stored).toUtf8());
            EXPECT_EQ(open(file)->property(it.key().toUtf8()).toInt(), stored) << it.key().toStdString();
        }
    }
    auto preferences = open();
    // Setters clamp as well: 2001 is one above the maximum of minDurationMs, so it reads 2000.
    preferences->setMinDurationMs(2001);
    EXPECT_EQ(preferences->minDurationMs(), 2000) << "a write out of range reads the nearest bound";
}

// changed fires only after the value is stored, for both the typed setter and the generic
// setValue, so a handler reads 5 and then 7.
TEST_F(PreferencesTest, SubscribersReadTheNewValueInTheirHandler) {
    auto preferences = open();
    std::vector<int> seen;
    QObject::connect(preferences.get(), &Preferences::changed,
                     [&] { seen.push_back(preferences->keepAudioCount()); });
    preferences->setKeepAudioCount(5);
    preferences->setValue("keepAudioCount", 7);
    EXPECT_EQ(seen, (std::vector<int>{5, 7}));
}

TEST_F(PreferencesTest, SeveralKeysAreWrittenBeforeOneNotification) {
    auto preferences = open();
    int notifications = 0;
    QObject::connect(preferences.get(), &Preferences::changed, [&] {
        ++notifications;
        EXPECT_TRUE(preferences->onboardingCompleted());
        EXPECT_EQ(preferences->localOnlySetupVersion(), 1);
    });
    // setValues writes every pair first and emits changed once, so the handler already sees both
    // new values.
    preferences->setValues({{"localOnlySetupVersion", 1}, {"onboardingCompleted", true}});
    EXPECT_EQ(notifications, 1);
}

TEST_F(PreferencesTest, LaunchAtLoginWrittenWithOtherKeysStillRegisters) {
    auto preferences = open();
    preferences->setValues({{"launchAtLogin", true}, {"playSounds", false}});
    // Passing through setValues still reaches the login item service, with a single register call.
    EXPECT_EQ(m_loginItem->calls, QStringList{"register"});
    EXPECT_TRUE(preferences->launchAtLogin());
}

TEST_F(PreferencesTest, ClearingTheInputDeviceRemovesTheKey) {
    auto preferences = open();
    preferences->setInputDeviceUID(QString("mic"));
    preferences->setInputDeviceUID(std::nullopt);
    EXPECT_EQ(preferences->inputDeviceUID(), std::nullopt);
    // Opens the file directly to confirm the key is gone from disk, not just reported as absent.
    QSettings raw(settingsFile(), QSettings::IniFormat);
    EXPECT_FALSE(raw.contains("inputDeviceUID"));
}

// Preferences keeps no copy of its own: a write by a separate QSettings on the same file shows up
// at the next read.
TEST_F(PreferencesTest, ReadsSeeWhatAnotherWriterStored) {
    auto preferences = open();
    EXPECT_EQ(preferences->retentionDays(), 90);
    {
        QSettings other(settingsFile(), QSettings::IniFormat);
        other.setValue("retentionDays", 7);
    }
    EXPECT_EQ(preferences->retentionDays(), 7);
}

TEST_F(PreferencesTest, StoredValuesOfAnotherTypeConvertOrFallBack) {
    writeFile(settingsFile(), "[General]\nkeepAudioCount=lots\nplaySounds=nonsense\nshowHUD=1\n");
    auto preferences = open();
    // lots is not an integer, so the default 20 applies rather than the 0 a plain conversion would
    // give.
    EXPECT_EQ(preferences->keepAudioCount(), 20) << "an integer falls back to its default, never to 0";
    EXPECT_TRUE(preferences->playSounds()) << "so does a Boolean";
    EXPECT_TRUE(preferences->showHUD());
}

struct LoginCase {
    const char* name;
    LoginItemService::Status status;
    bool enable;
    QStringList expectedCalls;
};

class LaunchAtLogin : public PreferencesTest, public ::testing::WithParamInterface<LoginCase> {};

// The fake's status is set after open, then the setter runs, and the fake's call list shows
// whether the service was touched.
TEST_P(LaunchAtLogin, TouchesTheLoginItemOnlyWhenItsStatusDiffers) {
    auto preferences = open();
    m_loginItem->currentStatus = GetParam().status;
    preferences->setLaunchAtLogin(GetParam().enable);
    EXPECT_EQ(m_loginItem->calls, GetParam().expectedCalls);
    EXPECT_EQ(preferences->launchAtLogin(), GetParam().enable);
}

using Status = LoginItemService::Status;
// Enabling registers unless the status is Enabled, and disabling unregisters unless it is
// NotRegistered, so RequiresApproval and NotFound lead to a call either way. In all eight cases
// the value reads back as requested.
INSTANTIATE_TEST_SUITE_P(
    Transitions, LaunchAtLogin,
    ::testing::Values(
        LoginCase{"enable_when_enabled", Status::Enabled, true, {}},
        LoginCase{"enable_when_not_registered", Status::NotRegistered, true, {"register"}},
        LoginCase{"enable_when_requires_approval", Status::RequiresApproval, true, {"register"}},
        LoginCase{"enable_when_not_found", Status::NotFound, true, {"register"}},
        LoginCase{"disable_when_not_registered", Status::NotRegistered, false, {}},
        LoginCase{"disable_when_enabled", Status::Enabled, false, {"unregister"}},
        LoginCase{"disable_when_requires_approval", Status::RequiresApproval, false, {"unregister"}},
        LoginCase{"disable_when_not_found", Status::NotFound, false, {"unregister"}}),
    [](const auto& info) { return info.param.name; });

// The fake's failure text makes the toggle fail, yet the preference still stores true, still
// notifies once and adds exactly one error line that carries the failure text.
TEST_F(PreferencesTest, AFailingRegistrationKeepsTheValueAndLogsOneErrorLine) {
    auto preferences = open();
    m_loginItem->failure = QString("Could not write the autostart entry.");
    // The log size before the toggle, so only lines the toggle adds are counted.
    auto before = sharedLogLines().size();
    int notifications = 0;
    QObject::connect(preferences.get(), &Preferences::changed, [&] { ++notifications; });
    preferences->setLaunchAtLogin(true);
    EXPECT_TRUE(preferences->launchAtLogin());
    EXPECT_EQ(notifications, 1);
    auto lines = sharedLogLines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.last(), "ERROR Launch at login toggle failed: Could not write the autostart entry.");
}

TEST_F(PreferencesTest, AGarbageFileKeepsWhatItStoresAndTheApplicationGoesOn) {
    // The explicit length keeps the embedded null bytes; without it the array would stop at the
    // first one.
    QByteArray garbage("\x00\xff\xfe[[[=\n\x01\x02\n[General]\nretentionDays=12\n\xc3(\x80=\x7f\n", 37);
    writeFile(settingsFile(), garbage);
    auto preferences = open();
    // The one well-formed key still reads its stored value, and keys the file does not yield read
    // defaults.
    EXPECT_EQ(preferences->retentionDays(), 12);
    EXPECT_EQ(preferences->keepAudioCount(), 20);
    // Writing into such a file keeps what it already stored: the reopened instance sees both
    // values.
    preferences->setKeepAudioCount(3);
    auto reopened = open();
    EXPECT_EQ(reopened->keepAudioCount(), 3);
    EXPECT_EQ(reopened->retentionDays(), 12);
}

TEST_F(PreferencesTest, AnUnreadableFileReadsDefaultsAndWritesDoNotCrash) {
    // A directory at the settings path, which QSettings can neither read nor write.
    QDir().mkpath(settingsFile());
    auto preferences = open();
    EXPECT_EQ(preferences->keepAudioCount(), 20);
    // The write cannot reach the file; the test only checks that nothing crashes and the directory
    // stays.
    preferences->setKeepAudioCount(4);
    EXPECT_TRUE(QFileInfo(settingsFile()).isDir()) << "the unreadable path is left alone";
}

} // namespace
