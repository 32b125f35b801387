#include "llm/ModelDownload.h"

#include "llm/ModelError.h"

#include <algorithm>
#include <hub/HubClient.h>
#include <vector>

namespace llm {

namespace {

// The files a model folder needs.
const std::vector<std::string> modelFiles{"config.json", "model.safetensors", "tokenizer.json",
                                          "tokenizer_config.json"};

bool isRepositoryId(const std::string& id) {
    auto slash = id.find('/');
    return slash != std::string::npos && slash > 0 && slash + 1 < id.size() &&
           id.find('/', slash + 1) == std::string::npos && id.find("..") == std::string::npos;
}

std::filesystem::path fetch(hub::HubClient& hub, const ModelConfiguration& configuration,
                            const DownloadProgressHandler& progress) {
    const auto& [repositoryId, revision] = configuration;
    // A complete snapshot needs no network, so a cached model loads offline.
    if (auto cached = hub.cachedSnapshot(repositoryId, revision, modelFiles))
        return *cached;
    return hub.download(repositoryId, revision, modelFiles, [&progress](const hub::HubProgress& report) {
        if (!progress)
            return;
        double fraction = report.bytesTotal > 0 ? static_cast<double>(report.bytesCompleted) /
                                                      static_cast<double>(report.bytesTotal)
                                                : 0.0;
        progress({std::min(fraction, 1.0), report.filesCompleted, report.filesTotal});
    });
}

} // namespace

std::filesystem::path downloadModel(hub::HubClient& hub, const ModelConfiguration& configuration,
                                    const DownloadProgressHandler& progress) {
    if (!isRepositoryId(configuration.repositoryId))
        throw InvalidRepositoryError(configuration.repositoryId);
    auto folder = fetch(hub, configuration, progress);
    if (progress)
        progress({1.0, static_cast<int>(modelFiles.size()), static_cast<int>(modelFiles.size())});
    return folder;
}

} // namespace llm
