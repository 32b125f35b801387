#pragma once

#include <QString>
#include <optional>

// Files and folders that only their owner may read: recordings, the stores, the preferences.

// New files and folders of this process are created for their owner only (umask 077).
void restrictNewFilesToOwner();

// Creates the folder with mode 0700 when missing (its missing parents too). An existing folder is
// used only when it is a folder itself (not a link to one), owned by this user and writable by no
// one else; it is then tightened to 0700. The reason it is refused, or nothing.
std::optional<QString> preparePrivateDirectory(const QString& path);

// A new folder of its own, named prefix and six random characters, 0700, under parent; empty when
// none could be made.
QString makeUniquePrivateDirectory(const QString& parent, const QString& prefix);

// Creates a new file with mode 0600 for writing, failing when anything (a link included) is at the
// path. The open descriptor, or the errno of the failure.
struct CreatedFile {
    int descriptor = -1;
    int errorNumber = 0;
};
CreatedFile createPrivateFile(const QString& path);

// Whether path is a regular file this user owns, not a link: looked at through a descriptor opened
// without following links, so what is checked is what is there.
bool isOwnRegularFile(const QString& path);

// Takes the group's and others' permissions off path and, for a folder, off everything in it,
// without following links. For files an earlier version made readable by everyone.
void tightenToOwner(const QString& path);
