/*
 * Reads string keys from a JSON bundle-info file and falls back to fixed defaults when the file,
 * the key or a string value is missing. Each lookup reopens and parses the file, and the free
 * functions build a fresh BundleInfo for the running executable on every call. isTestMode reads
 * only the environment.
 */
#include "Core/BundleInfo.h"

#include "Core/InstallLayout.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString stringOr(const std::optional<QString>& value, const QString& fallback) {
    return value.value_or(fallback);
}

} // namespace

BundleInfo::BundleInfo(QString filePath) : m_filePath(std::move(filePath)) {}

BundleInfo BundleInfo::main() {
    return BundleInfo(InstallLayout::bundleInfoFile());
}

std::optional<QString> BundleInfo::stringValue(const QString& key) const {
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An unreadable or malformed file parses to an empty object, so the key reads as absent and
    // the lookup yields nothing instead of failing.
    auto value = QJsonDocument::fromJson(file.readAll()).object().value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QString BundleInfo::displayName() const {
    return stringOr(stringValue("CFBundleName"), kFallbackDisplayName);
}

QString BundleInfo::bundleIdentifier() const {
    return stringOr(stringValue("CFBundleIdentifier"), kFallbackBundleIdentifier);
}

QString BundleInfo::shortVersion() const {
    return stringOr(stringValue("CFBundleShortVersionString"), "?");
}

QString BundleInfo::buildVersion() const {
    return stringOr(stringValue("CFBundleVersion"), "?");
}

QString BundleInfo::releaseChannel() const {
    return stringOr(stringValue("OrlavineChannel"), "local");
}

QString appDisplayName() {
    return BundleInfo::main().displayName();
}

QString releaseChannel() {
    return BundleInfo::main().releaseChannel();
}

bool isReleaseChannelLocal() {
    // Because "local" is also releaseChannel's fallback, a missing file or a file without
    // OrlavineChannel counts as local.
    return releaseChannel() == QLatin1String("local");
}

bool isTestMode() {
    return qEnvironmentVariableIsSet("XCTestConfigurationFilePath");
}
