/*
 * Wraps a QSettings INI file. Reads sync with the file and fall back to registeredDefaults;
 * boolValue and intValue parse hand-edited text, falling back to the default or clamping to a
 * bound, with a warning through reportInvalid logged once per key and value. Every write stores
 * the value, persists it with sync and emits changed. launchAtLogin also drives the
 * LoginItemService, whether it is set through setLaunchAtLogin, setValue or setValues.
 */
#include "Storage/Preferences.h"

#include "Core/BundleInfo.h"
#include "Core/Logger.h"

#include <QStandardPaths>
#include <algorithm>
#include <limits>

Preferences::Preferences(const QString& settingsFile, std::unique_ptr<LoginItemService> loginItem,
                         QObject* parent)
    : QObject(parent), m_settings(settingsFile, QSettings::IniFormat), m_loginItem(std::move(loginItem)) {}

QString Preferences::defaultSettingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/" + appDisplayName() +
           "/preferences.ini";
}

const QVariantMap& Preferences::registeredDefaults() {
    // value() falls back to these; a key absent here and from the file reads as an invalid
    // QVariant.
    static const QVariantMap defaults{
        {"playSounds", true},
        {"showHUD", true},
        {"keepAudio", true},
        {"keepAudioCount", 20},
        {"minDurationMs", 300},
        {"maxDurationSec", 300},
        {"retentionDays", 90},
        {"maxHistoryEntries", 1000},
        {"launchAtLogin", false},
        {"shortcutPaused", false},
        {"onboardingCompleted", false},
        {"useGlobeKey", false},
        {"localOnlySetupVersion", 0},
        {"duckAudioDuringDictation", false},
    };
    return defaults;
}

const QMap<QString, Preferences::IntRange>& Preferences::allowedRanges() {
    // A key absent here is bounded only by the int range (see intValue).
    static const QMap<QString, IntRange> ranges{
        {"keepAudioCount", {0, 200}},       {"minDurationMs", {0, 2000}},
        {"maxDurationSec", {60, 900}},      {"retentionDays", {1, 365}},
        {"maxHistoryEntries", {50, 10000}}, {"localOnlySetupVersion", {0, std::numeric_limits<int>::max()}},
    };
    return ranges;
}

QVariant Preferences::value(const QString& key) const {
    // Syncing before each read picks up edits made by hand or by another process.
    m_settings.sync();
    if (m_settings.contains(key))
        return m_settings.value(key);
    return registeredDefaults().value(key);
}

bool Preferences::boolValue(const QString& key) const {
    const bool fallback = registeredDefaults().value(key).toBool();
    auto stored = value(key);
    // A bool set in this process keeps its type.
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    // The file holds text: the words a hand edit may use, or a number.
    auto text = stored.toString().trimmed().toLower();
    // For example " Yes " becomes "yes" and reads true, "2" reads true and "0" reads false.
    if (stored.typeId() == QMetaType::QString || stored.canConvert<qlonglong>()) {
        if (text == "true" || text == "yes" || text == "on")
            return true;
        if (text == "false" || text == "no" || text == "off")
            return false;
        bool ok = false;
        auto number = text.toLongLong(&ok);
        if (ok)
            return number != 0;
    }
    // "keepAudio=yes please" must not read as false: that empties the audio archive.
    reportInvalid(key, stored, QString("using the default %1").arg(fallback ? "true" : "false"));
    return fallback;
}

int Preferences::intValue(const QString& key) const {
    const int fallback = registeredDefaults().value(key).toInt();
    auto stored = value(key);
    bool ok = false;
    // The file holds text; a value set in this process keeps its type. Neither may be fractional.
    qlonglong number = stored.typeId() == QMetaType::QString ? stored.toString().trimmed().toLongLong(&ok)
                       : stored.typeId() == QMetaType::Double || stored.typeId() == QMetaType::Float
                           ? 0
                           : stored.toLongLong(&ok);
    if (!ok) {
        reportInvalid(key, stored, QString("using the default %1").arg(fallback));
        return fallback;
    }
    auto range =
        allowedRanges().value(key, {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()});
    // The nearest bound, not the default: a history cap of 20100 must not shrink to 1000 entries.
    auto clamped = int(std::clamp<qlonglong>(number, range.minimum, range.maximum));
    // Warns only when clamping changed the value.
    if (clamped != number)
        reportInvalid(key, stored, QString("using the nearest allowed value %1").arg(clamped));
    return clamped;
}

void Preferences::reportInvalid(const QString& key, const QVariant& stored,
                                const QString& replacement) const {
    auto shown =
        stored.typeId() == QMetaType::QStringList ? stored.toStringList().join(", ") : stored.toString();
    // Keyed by key and value, so a different bad value for the same key warns again.
    if (m_reportedInvalid.contains(key + "=" + shown))
        return;
    m_reportedInvalid.insert(key + "=" + shown);
    Logger::shared().warn(QString("Preference %1 has the invalid value \"%2\"; %3")
                              .arg(key, Logger::quoted(shown), replacement));
}

std::optional<QString> Preferences::inputDeviceUID() const {
    auto stored = value("inputDeviceUID");
    if (!stored.isValid() || !stored.canConvert<QString>())
        return std::nullopt;
    return stored.toString();
}

void Preferences::setInputDeviceUID(const std::optional<QString>& value) {
    setOptionalString("inputDeviceUID", value);
}

std::optional<QString> Preferences::remoteDesktopRestoreToken() const {
    auto stored = value("remoteDesktopRestoreToken");
    // An empty token reads as none, unlike inputDeviceUID, which returns any value convertible to
    // text.
    if (!stored.isValid() || stored.toString().isEmpty())
        return std::nullopt;
    return stored.toString();
}

void Preferences::setRemoteDesktopRestoreToken(const std::optional<QString>& value) {
    setOptionalString("remoteDesktopRestoreToken", value);
}

void Preferences::setOptionalString(const QString& key, const std::optional<QString>& value) {
    if (value)
        store(key, *value);
    else
        m_settings.remove(key);
    persist();
    Q_EMIT changed();
}

void Preferences::setLaunchAtLogin(bool value) {
    // The value is written and persisted before the autostart entry is toggled.
    store("launchAtLogin", value);
    persist();
    applyLoginItem(value);
    Q_EMIT changed();
}

void Preferences::applyLoginItem(bool value) {
    using Status = LoginItemService::Status;
    auto status = m_loginItem->status();
    std::optional<QString> failure;
    // Registers unless already Enabled and unregisters unless NotRegistered, so any other status
    // leads to unregistering; failure holds the service's message.
    if (value && status != Status::Enabled)
        failure = m_loginItem->registerItem();
    else if (!value && status != Status::NotRegistered)
        failure = m_loginItem->unregisterItem();
    if (failure)
        Logger::shared().error("Launch at login toggle failed: " + *failure);
}

void Preferences::setValue(const QString& key, const QVariant& value) {
    // Routed through setLaunchAtLogin so the login item follows the stored value.
    if (key == "launchAtLogin") {
        setLaunchAtLogin(value.toBool());
        return;
    }
    store(key, value);
    persist();
    Q_EMIT changed();
}

void Preferences::setValues(const QVariantMap& values) {
    // All keys are stored before one sync and one signal; the login item is applied after the file
    // has been persisted.
    for (auto it = values.begin(); it != values.end(); ++it)
        store(it.key(), it.value());
    persist();
    if (values.contains("launchAtLogin"))
        applyLoginItem(values.value("launchAtLogin").toBool());
    Q_EMIT changed();
}

void Preferences::removeValue(const QString& key) {
    m_settings.remove(key);
    persist();
    Q_EMIT changed();
}

void Preferences::store(const QString& key, const QVariant& value) {
    m_settings.setValue(key, value);
}

void Preferences::persist() {
    m_settings.sync();
    // Only AccessError is logged; other QSettings statuses pass silently.
    if (m_settings.status() == QSettings::AccessError)
        Logger::shared().warn("Preferences could not be saved to " + m_settings.fileName());
}
