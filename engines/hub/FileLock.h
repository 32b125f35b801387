#pragma once

#include <atomic>
#include <filesystem>

namespace hub {

// An exclusive flock on a lock file, so two processes never write the same blob. Released on destruction.
class FileLock {
public:
    // Waits for the lock; throws HubError when *cancel becomes true first or the file cannot be opened.
    FileLock(const std::filesystem::path& path, const std::atomic<bool>* cancel);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd = -1;
};

} // namespace hub
