#pragma once

#include <QString>
#include <optional>

// Facts about the running application, read afresh from the bundle-info file that ships with the binary
// (Info.plist key names, JSON) or from the environment on every call.
class BundleInfo {
public:
    explicit BundleInfo(QString filePath);

    // The bundle-info file of the running executable (InstallLayout::bundleInfoFile).
    static BundleInfo main();

    QString displayName() const;
    QString bundleIdentifier() const;
    QString shortVersion() const;
    QString buildVersion() const;
    QString releaseChannel() const;
    // A string value of the file; nothing when the key is absent or not a string.
    std::optional<QString> stringValue(const QString& key) const;

    const QString& filePath() const { return m_filePath; }

private:
    QString m_filePath;
};

QString appDisplayName();
QString releaseChannel();
bool isReleaseChannelLocal();
bool isTestMode();

inline constexpr const char* kFallbackDisplayName = "Orlavine";
inline constexpr const char* kFallbackBundleIdentifier = "com.talmoren.orlavine";
