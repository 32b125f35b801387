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

    std::unique_ptr<Preferences> open() {
        auto loginItem = std::make_unique<FakeLoginItemService>();
        m_loginItem = loginItem.get();
        return std::make_unique<Preferences>(settingsFile(), std::move(loginItem));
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

TEST_F(PreferencesTest, WritesPersistAcrossInstancesAndCarryNoBounds) {
    {
        auto preferences = open();
        preferences->setMaxDurationSec(10);
        preferences->setKeepAudio(false);
        preferences->setInputDeviceUID(QString("alsa_input.usb-mic"));
    }
    auto reopened = open();
    EXPECT_EQ(reopened->maxDurationSec(), 10);
    EXPECT_FALSE(reopened->keepAudio());
    EXPECT_EQ(reopened->inputDeviceUID(), QString("alsa_input.usb-mic"));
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

TEST_F(PreferencesTest, StoredValuesOfAnotherTypeConvertOrFallToZero) {
    writeFile(settingsFile(), "[General]\nkeepAudioCount=lots\nplaySounds=nonsense\nshowHUD=1\n");
    auto preferences = open();
    EXPECT_EQ(preferences->keepAudioCount(), 0);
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
