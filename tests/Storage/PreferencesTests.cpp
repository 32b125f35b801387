#include "Core/Logger.h"
#include "Fakes/FakeLoginItemService.h"
#include "Storage/Preferences.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

QStringList sharedLogLines() {
    Logger::shared().flush();
    return QString::fromUtf8(readFile(Logger::shared().logFile())).split('\n', Qt::SkipEmptyParts);
}

class PreferencesTest : public ::testing::Test {
protected:
    PreferencesTest() { Logger::shared().bootstrap(); }

    std::unique_ptr<Preferences> open() { return open(settingsFile()); }
    std::unique_ptr<Preferences> open(const QString& file) {
        auto loginItem = std::make_unique<FakeLoginItemService>();
        m_loginItem = loginItem.get();
        return std::make_unique<Preferences>(file, std::move(loginItem));
    }
    QString settingsFile() const { return m_directory.file("Orlavine/preferences.ini"); }

    ScratchDirectory m_directory;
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
    EXPECT_EQ(Preferences::registeredDefaults().size(), 14);
    EXPECT_FALSE(QFileInfo::exists(settingsFile())) << "defaults are not persisted";
}

TEST_F(PreferencesTest, WritesPersistAcrossInstances) {
    {
        auto preferences = open();
        preferences->setMaxDurationSec(90);
        preferences->setKeepAudio(false);
        preferences->setInputDeviceUID(QString("alsa_input.usb-mic"));
    }
    auto reopened = open();
    EXPECT_EQ(reopened->maxDurationSec(), 90);
    EXPECT_FALSE(reopened->keepAudio());
    EXPECT_EQ(reopened->inputDeviceUID(), QString("alsa_input.usb-mic"));
}

// A hand-edited or damaged file: "keepAudioCount=20.5" once read as 0 and emptied the audio archive.
TEST_F(PreferencesTest, AnIntegerThatDoesNotParseOrLeavesItsRangeReadsTheDefault) {
    const char* const keys[] = {"keepAudioCount", "minDurationMs",     "maxDurationSec",
                                "retentionDays",  "maxHistoryEntries", "localOnlySetupVersion"};
    const char* const values[] = {"lots", "20.5", "-1", "99999999999", "", "12abc"};
    ASSERT_EQ(std::size(keys), size_t(Preferences::allowedRanges().size()));
    for (const char* key : keys) {
        for (const char* stored : values) {
            // A file of its own per case: Qt caches a settings file whose size and time look unchanged.
            auto file = m_directory.file(QString("%1-%2.ini").arg(key).arg(qHash(QString(stored))));
            writeFile(file, QString("[General]\n%1=%2\n").arg(key, stored).toUtf8());
            auto preferences = open(file);
            auto expected = Preferences::registeredDefaults().value(key).toInt();
            EXPECT_EQ(preferences->property(key).toInt(), expected) << key << "=" << stored;
            EXPECT_EQ(preferences->property(key).toInt(), expected) << "read again";
            int warnings = 0;
            for (const auto& line : sharedLogLines())
                warnings +=
                    line.contains(QString("WARN Preference %1 has the invalid value \"%2\"; using the "
                                          "default %3")
                                      .arg(key, stored)
                                      .arg(expected));
            EXPECT_EQ(warnings, 1) << key << "=" << stored << ": logged once";
        }
    }
}

TEST_F(PreferencesTest, TheEndsOfEachRangeReadBack) {
    for (auto it = Preferences::allowedRanges().begin(); it != Preferences::allowedRanges().end(); ++it) {
        for (int stored : {it->minimum, it->maximum}) {
            auto file = m_directory.file(QString("%1-%2.ini").arg(it.key()).arg(stored));
            writeFile(file, QString("[General]\n%1=%2\n").arg(it.key()).arg(stored).toUtf8());
            EXPECT_EQ(open(file)->property(it.key().toUtf8()).toInt(), stored) << it.key().toStdString();
        }
    }
    auto preferences = open();
    preferences->setMinDurationMs(2001);
    EXPECT_EQ(preferences->minDurationMs(), 300) << "a write out of range reads the default";
}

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
    preferences->setValues({{"localOnlySetupVersion", 1}, {"onboardingCompleted", true}});
    EXPECT_EQ(notifications, 1);
}

TEST_F(PreferencesTest, LaunchAtLoginWrittenWithOtherKeysStillRegisters) {
    auto preferences = open();
    preferences->setValues({{"launchAtLogin", true}, {"playSounds", false}});
    EXPECT_EQ(m_loginItem->calls, QStringList{"register"});
    EXPECT_TRUE(preferences->launchAtLogin());
}

TEST_F(PreferencesTest, ClearingTheInputDeviceRemovesTheKey) {
    auto preferences = open();
    preferences->setInputDeviceUID(QString("mic"));
    preferences->setInputDeviceUID(std::nullopt);
    EXPECT_EQ(preferences->inputDeviceUID(), std::nullopt);
    QSettings raw(settingsFile(), QSettings::IniFormat);
    EXPECT_FALSE(raw.contains("inputDeviceUID"));
}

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
    EXPECT_EQ(preferences->keepAudioCount(), 20) << "an integer falls back to its default, never to 0";
    EXPECT_FALSE(preferences->playSounds());
    EXPECT_TRUE(preferences->showHUD());
}

struct LoginCase {
    const char* name;
    LoginItemService::Status status;
    bool enable;
    QStringList expectedCalls;
};

class LaunchAtLogin : public PreferencesTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LaunchAtLogin, TouchesTheLoginItemOnlyWhenItsStatusDiffers) {
    auto preferences = open();
    m_loginItem->currentStatus = GetParam().status;
    preferences->setLaunchAtLogin(GetParam().enable);
    EXPECT_EQ(m_loginItem->calls, GetParam().expectedCalls);
    EXPECT_EQ(preferences->launchAtLogin(), GetParam().enable);
}

using Status = LoginItemService::Status;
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

TEST_F(PreferencesTest, AFailingRegistrationKeepsTheValueAndLogsOneErrorLine) {
    auto preferences = open();
    m_loginItem->failure = QString("Could not write the autostart entry.");
    auto before = sharedLogLines().size();
    int notifications = 0;
    QObject::connect(preferences.get(), &Preferences::changed, [&] { ++notifications; });
    preferences->setLaunchAtLogin(true);
    EXPECT_TRUE(preferences->launchAtLogin());
    EXPECT_EQ(notifications, 1);
    auto lines = sharedLogLines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_TRUE(
        lines.last().endsWith(" ERROR Launch at login toggle failed: Could not write the autostart entry."));
}

TEST_F(PreferencesTest, AGarbageFileKeepsWhatItStoresAndTheApplicationGoesOn) {
    QByteArray garbage("\x00\xff\xfe[[[=\n\x01\x02\n[General]\nretentionDays=12\n\xc3(\x80=\x7f\n", 37);
    writeFile(settingsFile(), garbage);
    auto preferences = open();
    EXPECT_EQ(preferences->retentionDays(), 12);
    EXPECT_EQ(preferences->keepAudioCount(), 20);
    preferences->setKeepAudioCount(3);
    auto reopened = open();
    EXPECT_EQ(reopened->keepAudioCount(), 3);
    EXPECT_EQ(reopened->retentionDays(), 12);
}

TEST_F(PreferencesTest, AnUnreadableFileReadsDefaultsAndWritesDoNotCrash) {
    QDir().mkpath(settingsFile());
    auto preferences = open();
    EXPECT_EQ(preferences->keepAudioCount(), 20);
    preferences->setKeepAudioCount(4);
    EXPECT_TRUE(QFileInfo(settingsFile()).isDir()) << "the unreadable path is left alone";
}

} // namespace
