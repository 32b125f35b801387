#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hub {

struct HubProgress {
    int filesCompleted = 0;
    int filesTotal = 0;
    uint64_t bytesCompleted = 0;
    uint64_t bytesTotal = 0;
    std::string currentFile;

    bool operator==(const HubProgress&) const = default;
};

struct HubOptions {
    // HF_ENDPOINT, default "https://huggingface.co". Plain http is accepted for loopback hosts only.
    std::string endpoint;
    // HF_HUB_CACHE, else $HF_HOME/hub, else ${XDG_CACHE_HOME:-~/.cache}/huggingface/hub.
    std::filesystem::path cacheDirectory;
    long connectTimeoutSeconds = 30;
    // A transfer slower than one byte a second for this long is abandoned.
    long lowSpeedTimeoutSeconds = 60;

    static HubOptions fromEnvironment();
};

class HubError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Downloads files of a model repository into the hub's snapshot cache:
// <cache>/models--<org>--<name>/{blobs/<etag>, snapshots/<commit>/<path> -> ../../blobs/<etag>,
// refs/<revision>}.
class HubClient {
public:
    explicit HubClient(HubOptions options);

    // Files of the repository at the revision (resolved to a commit).
    std::vector<std::string> listFiles(const std::string& repo, const std::string& revision);
    // Downloads the named files (all when empty) into the snapshot cache; returns snapshots/<commit>.
    // Files already present are not fetched again. Throws HubError. Stops with HubError when *cancel is true.
    std::filesystem::path download(const std::string& repo, const std::string& revision,
                                   const std::vector<std::string>& files,
                                   const std::function<void(const HubProgress&)>& progress,
                                   const std::atomic<bool>* cancel = nullptr);
    // For files whose snapshot did not load: fetches them again as download() does, after removing the
    // snapshot folder and every blob it links to except large files that still match the hub's SHA-256
    // (small files cannot be checked, so they are fetched again). The hub is asked first: when it cannot
    // be reached, nothing is removed. Throws HubError.
    std::filesystem::path refetch(const std::string& repo, const std::string& revision,
                                  const std::vector<std::string>& files,
                                  const std::function<void(const HubProgress&)>& progress,
                                  const std::atomic<bool>* cancel = nullptr);
    // The snapshot folder when every named file is already complete in the cache, without network.
    // With no files named, the snapshot folder when it exists.
    std::optional<std::filesystem::path> cachedSnapshot(const std::string& repo, const std::string& revision,
                                                        const std::vector<std::string>& files) const;

private:
    struct RemoteFile {
        std::string path;
        uint64_t size = 0;
        // The sha256 of a large (LFS) file, empty for a small one.
        std::string sha256;
    };
    struct Revision {
        std::string commit;
        std::vector<RemoteFile> files;
    };

    Revision resolve(const std::string& repo, const std::string& revision);
    std::filesystem::path fetchFiles(const std::string& repo, const std::string& revision,
                                     const Revision& resolved, const std::vector<std::string>& files,
                                     const std::function<void(const HubProgress&)>& progress,
                                     const std::atomic<bool>* cancel);
    void discardSnapshot(const std::string& repo, const std::string& revision, const Revision& resolved);
    std::filesystem::path repositoryFolder(const std::string& repo) const;

    HubOptions m_options;
};

} // namespace hub
