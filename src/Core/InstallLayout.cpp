/*
 * Finds files shipped with the program by resolving the running executable through /proc/self/exe,
 * then preferring a copy beside it over its installed folder, whose relative path comes from
 * build-time definitions.
 */
#include "Core/InstallLayout.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace InstallLayout {

QString executableDirectory() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // A failed read gives an empty folder, and the paths built from it then start at the root.
    if (error)
        return {};
    return QString::fromStdString(path.parent_path().string());
}

QString companionFile(const QString& executableDirectory, const QString& installedFolder,
                      const QString& name) {
    auto beside = executableDirectory + "/" + name;
    if (QFileInfo::exists(beside))
        return beside;
    // cleanPath folds . and .. segments, so a folder given relative to the binary becomes one
    // plain path.
    return QDir::cleanPath(executableDirectory + "/" + installedFolder + "/" + name);
}

QString workerProgram() {
    return companionFile(executableDirectory(), QStringLiteral(ORLAVINE_WORKER_FOLDER_FROM_BINARY),
                         QStringLiteral("orlavine-engine"));
}

QString bundleInfoFile() {
    return companionFile(executableDirectory(), QStringLiteral(ORLAVINE_DATA_FOLDER_FROM_BINARY),
                         QStringLiteral("bundle-info.json"));
}

} // namespace InstallLayout
