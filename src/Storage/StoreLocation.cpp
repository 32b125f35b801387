/*
 * Finds where store files live under the user's generic data folder and creates the store's folder
 * on demand. A missing data folder or a failed mkpath becomes a StorageError.
 */
#include "Storage/StoreLocation.h"

#include "Storage/StorageError.h"

#include <QDir>
#include <QStandardPaths>

QString applicationSupportFolder() {
    auto folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty())
        throw StorageError("The user's data folder could not be found.");
    return folder;
}

QString storeFile(const QString& folderName, const QString& fileName) {
    auto folder = applicationSupportFolder() + "/" + folderName;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        throw StorageError(QStringLiteral("The folder “%1” could not be created.").arg(folder));
    return folder + "/" + fileName;
}
