#pragma once

#include "llm/ModelDownloader.h"

#include <hub/HubClient.h>

namespace llm {

// The model-hub client as the runtime's downloader.
class HubBridge : public ModelDownloader {
public:
    explicit HubBridge(hub::HubClient& upstream) : upstream(upstream) {}

    // Throws InvalidRepositoryError for an id that is not namespace/name, hub::HubError otherwise.
    std::filesystem::path download(const std::string& repositoryId,
                                   const std::optional<std::string>& revision,
                                   const std::vector<std::string>& files,
                                   const DownloadProgressHandler& progress) override;

    hub::HubClient& upstream;
};

} // namespace llm
