/*
 * Adapts hub::HubClient to the ModelDownloader interface. It checks the repository id, returns a
 * complete cached snapshot without using the network, and otherwise downloads while turning the
 * hub's byte counts into fractions.
 */
#include "llm/HubBridge.h"

#include "llm/ModelError.h"

#include <algorithm>

namespace llm {

namespace {

// The id needs exactly one slash, neither first nor last, and no "..": "org/model" passes, while
// "org/", "a/b/c" and "org/..x" fail.
bool isRepositoryId(const std::string& id) {
    auto slash = id.find('/');
    return slash != std::string::npos && slash > 0 && slash + 1 < id.size() &&
           id.find('/', slash + 1) == std::string::npos && id.find("..") == std::string::npos;
}

} // namespace

std::filesystem::path HubBridge::download(const std::string& repositoryId,
                                          const std::optional<std::string>& revision,
                                          const std::vector<std::string>& files,
                                          const DownloadProgressHandler& progress) {
    if (!isRepositoryId(repositoryId))
        throw InvalidRepositoryError(repositoryId);
    // When no revision is given, "main" is used.
    std::string pinned = revision.value_or("main");
    // A complete snapshot needs no network, so a cached model loads offline.
    if (auto cached = upstream.cachedSnapshot(repositoryId, pinned, files))
        return *cached;
    return upstream.download(repositoryId, pinned, files, [&progress](const hub::HubProgress& report) {
        if (!progress)
            return;
        // The fraction is zero while the byte total is unknown, and it is clamped to 1 below.
        double fraction = report.bytesTotal > 0 ? static_cast<double>(report.bytesCompleted) /
                                                      static_cast<double>(report.bytesTotal)
                                                : 0.0;
        progress({std::min(fraction, 1.0), report.filesCompleted, report.filesTotal});
    });
}

} // namespace llm
