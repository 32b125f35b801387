#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

namespace hub {
class HubClient;
}

namespace llm {

struct ModelConfiguration {
    std::string repositoryId;
    std::string revision;

    bool operator==(const ModelConfiguration&) const = default;
};

struct DownloadProgress {
    double fractionCompleted = 0;
    int filesCompleted = 0;
    int filesTotal = 0;

    bool operator==(const DownloadProgress&) const = default;
};

using DownloadProgressHandler = std::function<void(const DownloadProgress&)>;

// The local folder with the model's files, fetched through `hub` unless its cache holds them all. Reports
// the download's fraction and then 1. Throws InvalidRepositoryError for an id that is not namespace/name,
// hub::HubError otherwise, also when *cancel turns true (the partial file stays for the next try).
std::filesystem::path downloadModel(hub::HubClient& hub, const ModelConfiguration& configuration,
                                    const DownloadProgressHandler& progress,
                                    const std::atomic<bool>* cancel = nullptr);
// As downloadModel, for a model whose cached files failed to load: they are fetched again, keeping the
// large files that still match the hub's checksums. Reports 0 first, as the check of those takes a while.
std::filesystem::path refetchModel(hub::HubClient& hub, const ModelConfiguration& configuration,
                                   const DownloadProgressHandler& progress,
                                   const std::atomic<bool>* cancel = nullptr);

} // namespace llm
