/*
 * Declares the download interface the runtime uses for model files, together with the progress
 * report passed to the caller's handler: a fraction and file counts, compared member by member.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace llm {

struct DownloadProgress {
    double fractionCompleted = 0;
    int filesCompleted = 0;
    int filesTotal = 0;

    bool operator==(const DownloadProgress&) const = default;
};

using DownloadProgressHandler = std::function<void(const DownloadProgress&)>;

// Fetches model files; returns the local folder that holds them.
class ModelDownloader {
public:
    // The destructor is virtual so that a downloader such as HubBridge can be deleted through a
    // ModelDownloader pointer.
    virtual ~ModelDownloader() = default;
    virtual std::filesystem::path download(const std::string& repositoryId,
                                           const std::optional<std::string>& revision,
                                           const std::vector<std::string>& files,
                                           const DownloadProgressHandler& progress) = 0;
};

} // namespace llm
