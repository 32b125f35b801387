#pragma once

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
// hub::HubError otherwise.
std::filesystem::path downloadModel(hub::HubClient& hub, const ModelConfiguration& configuration,
                                    const DownloadProgressHandler& progress);

} // namespace llm
