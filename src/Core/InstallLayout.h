#pragma once

#include <QString>

// Where the running program finds the files that ship with it: beside it in a build folder, else at their
// installed places relative to it (bin/ next to libexec/orlavine/ and share/orlavine/), so an installed
// tree works under any prefix.
namespace InstallLayout {

// The folder of the running executable; empty when it cannot be read.
QString executableDirectory();

// <executableDirectory>/<name> when that file exists, else <executableDirectory>/<installedFolder>/<name>.
QString companionFile(const QString& executableDirectory, const QString& installedFolder,
                      const QString& name);

// The orlavine-engine worker program.
QString workerProgram();

// The bundle-info file.
QString bundleInfoFile();

} // namespace InstallLayout
