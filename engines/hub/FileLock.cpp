/*
 * Holds an exclusive flock from construction to destruction, creating the lock file and its
 * folders first; the wait retries a non-blocking lock every 100 ms and checks the cancel flag
 * between tries.
 */
#include "hub/FileLock.h"

#include "hub/HubClient.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace hub {

FileLock::FileLock(const std::filesystem::path& path, const std::atomic<bool>* cancel) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0)
        throw HubError("Cannot open the lock file " + path.string() + ": " + std::strerror(errno));
    // Polled rather than blocking so that a cancelled download stops waiting.
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        // Another holder or a signal means try again; other errors close the descriptor before
        // throwing, since no destructor runs after a throwing constructor.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            auto reason = std::string(std::strerror(errno));
            ::close(m_fd);
            throw HubError("Cannot lock " + path.string() + ": " + reason);
        }
        if (cancel && *cancel) {
            ::close(m_fd);
            throw HubError("Download cancelled");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

FileLock::~FileLock() {
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
}

} // namespace hub
