/*
 * Gets a model's four files into a local folder through the hub. The id is checked first;
 * downloadModel then uses a complete cached snapshot when one exists and otherwise downloads,
 * while refetchModel always goes to the hub. The hub's byte counts become fractions for the
 * caller's handler, a finished call reports 4 of 4 at 1.0, and hub failures are rethrown with a
 * plain-language lead-in.
 */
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

// The returned function holds a reference to progress, so it must not outlive the call it is
// passed into; both uses here run within hub calls made in this file.
std::function<void(const hub::HubProgress&)> transferReports(const DownloadProgressHandler& progress) {
    return [&progress](const hub::HubProgress& report) {
        if (!progress)
            return;
        double fraction = report.bytesTotal > 0 ? static_cast<double>(report.bytesCompleted) /
                                                      static_cast<double>(report.bytesTotal)
                                                : 0.0;
        progress({std::min(fraction, 1.0), report.filesCompleted, report.filesTotal});
    };
}

void reportDone(const DownloadProgressHandler& progress) {
    if (progress)
        progress({1.0, static_cast<int>(modelFiles.size()), static_cast<int>(modelFiles.size())});
}

// What the user reads when the download fails: what could not be done, then the hub's reason.
std::filesystem::path inPlainWords(const std::function<std::filesystem::path()>& download) {
    // Only HubError is reworded; other exception types propagate unchanged.
    try {
        return download();
    } catch (const hub::HubError& error) {
        throw hub::HubError(std::string("The language model could not be downloaded. ") + error.what());
    }
}

} // namespace

std::filesystem::path downloadModel(hub::HubClient& hub, const ModelConfiguration& configuration,
                                    const DownloadProgressHandler& progress,
                                    const std::atomic<bool>* cancel) {
    const auto& repositoryId = configuration.repositoryId;
    const auto& revision = configuration.revision;
    if (!isRepositoryId(repositoryId))
        throw InvalidRepositoryError(repositoryId);
    // A complete snapshot needs no network, so a cached model loads offline.
    auto cached = hub.cachedSnapshot(repositoryId, revision, modelFiles);
    // A cached folder skips both the network and the reworded errors, and either way progress ends
    // with reportDone.
    auto folder = cached ? *cached : inPlainWords([&] {
        return hub.download(repositoryId, revision, modelFiles, transferReports(progress), cancel);
    });
    reportDone(progress);
    return folder;
}

std::filesystem::path refetchModel(hub::HubClient& hub, const ModelConfiguration& configuration,
                                   const DownloadProgressHandler& progress, const std::atomic<bool>* cancel) {
    const auto& repositoryId = configuration.repositoryId;
    const auto& revision = configuration.revision;
    if (!isRepositoryId(repositoryId))
        throw InvalidRepositoryError(repositoryId);
    // Reported before the hub call, because checking the kept files can take a while without any
    // byte progress.
    if (progress)
        progress({0.0, 0, static_cast<int>(modelFiles.size())});
    auto folder = inPlainWords(
        [&] { return hub.refetch(repositoryId, revision, modelFiles, transferReports(progress), cancel); });
    reportDone(progress);
    return folder;
}

} // namespace llm
