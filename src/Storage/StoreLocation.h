#pragma once

#include <QString>

// The user's data folder ($XDG_DATA_HOME, the stand-in for Application Support). Throws StorageError
// when there is none.
QString applicationSupportFolder();
// <data folder>/<folderName>/<fileName>, creating the folder and any missing parents. Throws StorageError.
QString storeFile(const QString& folderName, const QString& fileName);
