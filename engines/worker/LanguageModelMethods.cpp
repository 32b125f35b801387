#include "worker/MethodRegistry.h"

#include <atomic>
#include <hub/HubClient.h>
#include <llm/LanguageModel.h>
#include <llm/ModelDownload.h>
#include <memory>

namespace worker {

namespace {

// The loaded model, kept for the life of the worker. Methods of the "llm" queue run one at a time.
struct LoadedModel {
    llm::ModelConfiguration configuration;
    std::unique_ptr<llm::LanguageModel> model;
};

LoadedModel& loadedModel() {
    static LoadedModel model;
    return model;
}

llm::ModelConfiguration configurationOf(const Request& request) {
    return {request.params.at("repo").get<std::string>(), request.params.at("revision").get<std::string>()};
}

// Loads the model when this worker does not hold it yet; a fresh worker (after a crash) loads it again
// from the hub cache on its first request. With refetch, the cached files failed to load before and are
// fetched again first.
llm::LanguageModel& ensureLoaded(const llm::ModelConfiguration& configuration,
                                 const llm::DownloadProgressHandler& progress, bool refetch,
                                 const std::atomic<bool>* cancel = nullptr) {
    auto& loaded = loadedModel();
    if (loaded.model && loaded.configuration == configuration)
        return *loaded.model;
    loaded.model.reset();
    hub::HubClient client(hub::HubOptions::fromEnvironment());
    auto folder = refetch ? llm::refetchModel(client, configuration, progress, cancel)
                          : llm::downloadModel(client, configuration, progress, cancel);
    try {
        loaded.model = llm::LanguageModel::load(folder);
    } catch (const std::exception& error) {
        throw DamagedModelError(error.what());
    }
    loaded.configuration = configuration;
    return *loaded.model;
}

void prepare(const Request& request, Reply& reply) {
    const bool refetch = request.params.value("refetch", false);
    // Seen between blocks of the download, so a worker told to end stops downloading.
    std::atomic<bool> cancelled = false;
    ensureLoaded(
        configurationOf(request),
        [&reply, &cancelled](const llm::DownloadProgress& report) {
            if (reply.isCancelled())
                cancelled = true;
            reply.progress({{"fraction", report.fractionCompleted},
                            {"filesCompleted", report.filesCompleted},
                            {"filesTotal", report.filesTotal}});
        },
        refetch, &cancelled);
    reply.result(nlohmann::json::object());
}

void generate(const Request& request, Reply& reply) {
    auto& model = ensureLoaded(configurationOf(request), {}, false);
    llm::GenerateParameters parameters{request.params.at("maxTokens").get<int>(), 512};
    reply.result({{"text", model.respond(request.params.at("system").get<std::string>(),
                                         request.params.at("user").get<std::string>(), parameters)}});
}

} // namespace

void registerLanguageModelMethods(MethodRegistry& registry) {
    registry.add("llm.prepare", "llm", prepare);
    registry.add("llm.generate", "llm", generate);
}

} // namespace worker
