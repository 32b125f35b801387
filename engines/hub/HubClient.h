#pragma once

#include <atomic>
#include <chrono>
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
    // Waits before asking again after a server error (HTTP 5xx, 429) or a cut transfer.
    std::vector<std::chrono::milliseconds> retryDelays{std::chrono::seconds(1), std::chrono::seconds(4),
                                                       std::chrono::seconds(16)};

    static HubOptions fromEnvironment();
};

class HubError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Downloads files of a model repository into the hub's snapshot cache:
// <cache>/models--<org>--<name>/{blobs/<digest>, snapshots/<commit>/<path> -> ../../blobs/<digest>,
// refs/<revision>}. A blob is named by what checks it: the SHA-256 of a large (LFS) file, the git blob id
// of a small one. A revision is a branch, a full commit hash (which the hub's answers must then name), or
// the first 7 to 39 digits of one, resolved through the hub's commit list and recorded under refs/.
class HubClient {
public:
    explicit HubClient(HubOptions options);

    // Downloads the named files (all when empty) into the snapshot cache; returns snapshots/<commit>.
    // Every file is checked against its listed size and digest before it enters the snapshot; files
    // already there that still check out are not fetched again. Throws HubError. Stops with HubError
    // when *cancel is true.
    std::filesystem::path download(const std::string& repo, const std::string& revision,
                                   const std::vector<std::string>& files,
                                   const std::function<void(const HubProgress&)>& progress,
                                   const std::atomic<bool>* cancel = nullptr);
    // For files whose snapshot did not load: fetches them again as download() does, after removing the
    // snapshot folder and every blob it links to except those that still match the hub's listing. The
    // hub is asked first: when it cannot be reached, nothing is removed. Throws HubError.
    std::filesystem::path refetch(const std::string& repo, const std::string& revision,
                                  const std::vector<std::string>& files,
                                  const std::function<void(const HubProgress&)>& progress,
                                  const std::atomic<bool>* cancel = nullptr);
    // The snapshot folder when every named file is in the cache and matches the digest its blob is named
    // by, without network. With no files named, the snapshot folder when it exists.
    std::optional<std::filesystem::path> cachedSnapshot(const std::string& repo, const std::string& revision,
                                                        const std::vector<std::string>& files) const;

private:
    struct RemoteFile {
        std::string path;
        uint64_t size = 0;
        // The SHA-256 of a large (LFS) file, empty for a small one.
        std::string sha256;
        // The git blob id of a small file.
        std::string blobId;

        const std::string& digest() const { return sha256.empty() ? blobId : sha256; }
    };
    struct Revision {
        std::string commit;
        std::vector<RemoteFile> files;
    };
    class Transfer;

    Revision resolve(const std::string& repo, const std::string& revision, const std::atomic<bool>* cancel);
    std::string commitOfPrefix(const std::string& repo, const std::string& prefix,
                               const std::atomic<bool>* cancel);
    std::string fetchJson(const std::string& url, const std::string& what, const std::atomic<bool>* cancel);
    std::filesystem::path fetchFiles(const std::string& repo, const std::string& revision,
                                     const Revision& resolved, const std::vector<std::string>& files,
                                     const std::function<void(const HubProgress&)>& progress,
                                     const std::atomic<bool>* cancel);
    std::filesystem::path fetchBlob(const std::string& repo, const std::string& commit,
                                    const RemoteFile& file, Transfer& transfer);
    void checkFileMetadata(const std::string& url, const std::string& repo, const std::string& commit,
                           const RemoteFile& file, const std::atomic<bool>* cancel);
    void downloadInto(const std::filesystem::path& partial, const std::string& url, const RemoteFile& file,
                      Transfer& transfer);
    void discardSnapshot(const std::string& repo, const std::string& revision, const Revision& resolved);
    std::filesystem::path repositoryFolder(const std::string& repo) const;
    // The advice for a hub that cannot be reached: which host was tried, and how to retry or use a mirror.
    std::string unreachable(const std::string& transferError) const;
    // Waits the delay before a retry; false when no retry is left. Throws HubError when cancelled.
    bool waitBeforeRetry(size_t attempt, const std::atomic<bool>* cancel) const;

    HubOptions m_options;
};

} // namespace hub
