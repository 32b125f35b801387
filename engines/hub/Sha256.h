#pragma once

#include <filesystem>
#include <string>

namespace hub {

// Lower-case hex digest of a file's contents; throws HubError when the file cannot be read.
std::string sha256OfFile(const std::filesystem::path& path);
// The file's git blob id, sha1("blob <size>\0" + contents), which the hub lists for files kept in git.
std::string gitBlobIdOfFile(const std::filesystem::path& path);

} // namespace hub
