#pragma once

#include "Platform/Autostart/LoginItemService.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <QVariantMap>
#include <memory>
#include <optional>

// Every user setting, one key each in the settings file, read from the file on every access and
// written straight through; each write is followed by changed(). Keys without a stored value read
// their registered default, and so do values that do not parse; an integer outside its allowed range
// reads as the nearest bound. A damaged file must not turn into "keep nothing".
class Preferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool playSounds READ playSounds WRITE setPlaySounds NOTIFY changed)
    Q_PROPERTY(bool showHUD READ showHUD WRITE setShowHUD NOTIFY changed)
    Q_PROPERTY(bool keepAudio READ keepAudio WRITE setKeepAudio NOTIFY changed)
    Q_PROPERTY(int keepAudioCount READ keepAudioCount WRITE setKeepAudioCount NOTIFY changed)
    Q_PROPERTY(int minDurationMs READ minDurationMs WRITE setMinDurationMs NOTIFY changed)
    Q_PROPERTY(int maxDurationSec READ maxDurationSec WRITE setMaxDurationSec NOTIFY changed)
    Q_PROPERTY(int retentionDays READ retentionDays WRITE setRetentionDays NOTIFY changed)
    Q_PROPERTY(int maxHistoryEntries READ maxHistoryEntries WRITE setMaxHistoryEntries NOTIFY changed)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY changed)
    Q_PROPERTY(bool shortcutPaused READ shortcutPaused WRITE setShortcutPaused NOTIFY changed)
    Q_PROPERTY(bool onboardingCompleted READ onboardingCompleted WRITE setOnboardingCompleted NOTIFY changed)
    Q_PROPERTY(bool useGlobeKey READ useGlobeKey WRITE setUseGlobeKey NOTIFY changed)
    Q_PROPERTY(
        int localOnlySetupVersion READ localOnlySetupVersion WRITE setLocalOnlySetupVersion NOTIFY changed)
    Q_PROPERTY(bool duckAudioDuringDictation READ duckAudioDuringDictation WRITE setDuckAudioDuringDictation
                   NOTIFY changed)

public:
    Preferences(const QString& settingsFile, std::unique_ptr<LoginItemService> loginItem,
                QObject* parent = nullptr);

    // $XDG_CONFIG_HOME/<display name>/preferences.ini with the XDG autostart entry.
    static QString defaultSettingsFile();

    bool playSounds() const { return boolValue("playSounds"); }
    void setPlaySounds(bool value) { setValue("playSounds", value); }
    bool showHUD() const { return boolValue("showHUD"); }
    void setShowHUD(bool value) { setValue("showHUD", value); }
    bool keepAudio() const { return boolValue("keepAudio"); }
    void setKeepAudio(bool value) { setValue("keepAudio", value); }
    int keepAudioCount() const { return intValue("keepAudioCount"); }
    void setKeepAudioCount(int value) { setValue("keepAudioCount", value); }
    int minDurationMs() const { return intValue("minDurationMs"); }
    void setMinDurationMs(int value) { setValue("minDurationMs", value); }
    int maxDurationSec() const { return intValue("maxDurationSec"); }
    void setMaxDurationSec(int value) { setValue("maxDurationSec", value); }
    int retentionDays() const { return intValue("retentionDays"); }
    void setRetentionDays(int value) { setValue("retentionDays", value); }
    int maxHistoryEntries() const { return intValue("maxHistoryEntries"); }
    void setMaxHistoryEntries(int value) { setValue("maxHistoryEntries", value); }
    bool launchAtLogin() const { return boolValue("launchAtLogin"); }
    void setLaunchAtLogin(bool value);
    bool shortcutPaused() const { return boolValue("shortcutPaused"); }
    void setShortcutPaused(bool value) { setValue("shortcutPaused", value); }
    bool onboardingCompleted() const { return boolValue("onboardingCompleted"); }
    void setOnboardingCompleted(bool value) { setValue("onboardingCompleted", value); }
    bool useGlobeKey() const { return boolValue("useGlobeKey"); }
    void setUseGlobeKey(bool value) { setValue("useGlobeKey", value); }
    int localOnlySetupVersion() const { return intValue("localOnlySetupVersion"); }
    void setLocalOnlySetupVersion(int value) { setValue("localOnlySetupVersion", value); }
    bool duckAudioDuringDictation() const { return boolValue("duckAudioDuringDictation"); }
    void setDuckAudioDuringDictation(bool value) { setValue("duckAudioDuringDictation", value); }
    std::optional<QString> inputDeviceUID() const;
    void setInputDeviceUID(const std::optional<QString>& value);
    // The desktop portal's token for starting the next remote-desktop session without asking the user.
    std::optional<QString> remoteDesktopRestoreToken() const;
    void setRemoteDesktopRestoreToken(const std::optional<QString>& value);

    // Access by key for views that bind a setting by name, and for keys other facilities own
    // (the global shortcuts): the stored value, else the registered default, else an invalid QVariant.
    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    // Several keys written together, then one notification.
    void setValues(const QVariantMap& values);
    void removeValue(const QString& key);

    static const QVariantMap& registeredDefaults();

    struct IntRange {
        int minimum;
        int maximum;
    };
    // The values each integer key may hold, as its settings control offers them.
    static const QMap<QString, IntRange>& allowedRanges();

Q_SIGNALS:
    void changed();

private:
    bool boolValue(const QString& key) const;
    int intValue(const QString& key) const;
    // Logs each unreadable stored value once.
    void reportInvalid(const QString& key, const QVariant& stored, const QString& replacement) const;
    void store(const QString& key, const QVariant& value);
    // An absent value removes the key.
    void setOptionalString(const QString& key, const std::optional<QString>& value);
    void persist();
    void applyLoginItem(bool enabled);

    mutable QSettings m_settings;
    // "key=value" of each invalid stored value already logged.
    mutable QSet<QString> m_reportedInvalid;
    std::unique_ptr<LoginItemService> m_loginItem;
};
