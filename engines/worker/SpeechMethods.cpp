/*
 * Registers three speech methods with the worker's registry and serves them from one process-wide
 * service that is created on first use. The service builds a model store over a file source that
 * resolves a hub repository and revision (each overridable through an environment variable) into
 * the models folder, and that converts the hub's transfer progress into the store's progress
 * shape. prepare downloads or refetches the files, loads and warms a recogniser under a mutex, and
 * keeps it with its snapshot path so later calls return at once. transcribe calls prepare with no
 * reply, then turns the recogniser's tokens and their merged word timings into JSON.
 */
#include "hub/HubClient.h"
#include "speech/SpeechModel.h"
#include "speech/SpeechModelStore.h"
#include "worker/MethodRegistry.h"

#include <cstdlib>
#include <memory>
#include <mutex>

namespace worker {

namespace {

// Falls back both when the variable is unset and when it is set to an empty string, so an empty
// override never replaces the default.
std::string environment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The speech model repository in the hub's cache layout under the engine's models folder.
class HubModelFileSource : public speech::ModelFileSource {
public:
    // The repository and revision are read once here, so changing the environment after the
    // service exists has no effect on this source.
    explicit HubModelFileSource(const std::filesystem::path& modelsFolder)
        : client_(options(modelsFolder)),
          repository_(environment("ORLAVINE_SPEECH_REPO", speech::SpeechModelStore::defaultRepository)),
          revision_(environment("ORLAVINE_SPEECH_REVISION", speech::SpeechModelStore::defaultRevision)) {}

    // Delegates to the hub client's cache lookup for the same repository, revision and file list
    // as download and refetch use.
    std::optional<std::filesystem::path>
    cachedSnapshot(const std::vector<std::string>& files) const override {
        return client_.cachedSnapshot(repository_, revision_, files);
    }

    std::filesystem::path download(const std::vector<std::string>& files,
                                   const std::function<void(const speech::FileTransferProgress&)>& progress,
                                   const std::atomic<bool>* cancel) override {
        // The adapter copies the hub's counts, byte totals and current file into a
        // FileTransferProgress field by field. It captures progress by reference, which is valid
        // for the length of this call.
        return client_.download(
            repository_, revision_, files,
            [&](const hub::HubProgress& transfer) {
                progress({transfer.filesCompleted, transfer.filesTotal, transfer.bytesCompleted,
                          transfer.bytesTotal, transfer.currentFile});
            },
            cancel);
    }

    // Same conversion as download, but through the client's refetch, which prepare chooses when
    // the cached files failed to load before.
    std::filesystem::path refetch(const std::vector<std::string>& files,
                                  const std::function<void(const speech::FileTransferProgress&)>& progress,
                                  const std::atomic<bool>* cancel) override {
        return client_.refetch(
            repository_, revision_, files,
            [&](const hub::HubProgress& transfer) {
                progress({transfer.filesCompleted, transfer.filesTotal, transfer.bytesCompleted,
                          transfer.bytesTotal, transfer.currentFile});
            },
            cancel);
    }

private:
    // Everything but the cache directory comes from the environment; the directory is pinned to
    // the models folder whatever the environment says.
    static hub::HubOptions options(const std::filesystem::path& modelsFolder) {
        auto options = hub::HubOptions::fromEnvironment();
        options.cacheDirectory = modelsFolder;
        return options;
    }

    // mutable because the const cachedSnapshot override still has to call into the client.
    mutable hub::HubClient client_;
    std::string repository_;
    std::string revision_;
};

// Gives the name sent in progress messages; the return after the switch covers a value outside the
// three listed phases.
const char* phaseName(speech::SpeechPhase phase) {
    switch (phase) {
    case speech::SpeechPhase::Downloading:
        return "downloading";
    case speech::SpeechPhase::Compiling:
        return "compiling";
    case speech::SpeechPhase::Listing:
        return "listing";
    }
    return "listing";
}

// The worker's one recogniser, loaded on the first prepare or transcribe and kept for the process.
class SpeechService {
public:
    SpeechService()
        : folder_(speech::SpeechModelStore::defaultModelsFolder()), source_(folder_),
          store_(folder_, source_) {}

    nlohmann::json modelsPresent() const {
        return {{"present", store_.present()}, {"folder", folder_.string()}};
    }

    // With refetch, the cached files failed to load before and are fetched again first.
    std::filesystem::path prepare(Reply* reply, bool refetch) {
        // Held for the whole download, load and warm-up, so a concurrent prepare or transcribe
        // waits and then finds the loaded recogniser instead of loading a second one.
        std::lock_guard lock(mutex_);
        // Once a recogniser is loaded, refetch is ignored and the kept snapshot path is returned.
        if (recognizer_)
            return snapshot_;
        // The store only sees cancellation through this flag, and the flag is set only when a
        // progress event finds the reply cancelled, so a cancel takes effect at the next progress
        // report.
        std::atomic<bool> cancelled = false;
        const auto progress = [&](const speech::SpeechProgress& event) {
            // transcribe passes no reply, so a preparation it starts reports no progress and
            // cannot be cancelled.
            if (!reply)
                return;
            if (reply->isCancelled())
                cancelled = true;
            reply->progress({{"fraction", event.fraction},
                             {"phase", phaseName(event.phase)},
                             {"filesCompleted", event.filesCompleted},
                             {"filesTotal", event.filesTotal},
                             {"file", event.file}});
        };
        // Download and refetch failures happen outside the try below, so they propagate unchanged
        // rather than as DamagedModelError.
        const auto snapshot =
            refetch ? store_.refetch(progress, &cancelled) : store_.downloadIfMissing(progress, &cancelled);
        // Kept only once it has run, so a model that fails its warm-up is not taken for loaded.
        std::unique_ptr<speech::Recognizer> recognizer;
        // Any standard exception from either loading or warming up becomes DamagedModelError, the
        // case the request loop tags with the damagedModel kind.
        try {
            recognizer = std::make_unique<speech::Recognizer>(
                speech::SpeechModel::load(snapshot, speech::shippedWeightFormat(), progress));
            recognizer->warmUp();
        } catch (const std::exception& error) {
            throw DamagedModelError(error.what());
        }
        // Assigned only after warmUp returns, so a throw leaves recognizer_ empty and the next
        // prepare or transcribe tries again.
        recognizer_ = std::move(recognizer);
        snapshot_ = snapshot;
        return snapshot_;
    }

    nlohmann::json transcribe(const std::string& audioPath) {
        prepare(nullptr, false);
        // Each call gets its own decoder state; recognizer_ is read after prepare has released the
        // mutex, and this file sets it only once and never clears it.
        auto state = recognizer_->makeDecoderState();
        const auto transcript = recognizer_->transcribe(audioPath, state);
        nlohmann::json tokens = nlohmann::json::array();
        for (const auto& token : transcript.tokens)
            tokens.push_back({{"token", token.token}, {"start", token.start}, {"end", token.end}});
        nlohmann::json words = nlohmann::json::array();
        // Both the raw tokens and the word list derived from them by mergeTokenTimings are sent,
        // each with its own start and end.
        for (const auto& word : speech::mergeTokenTimings(transcript.tokens))
            words.push_back({{"word", word.word}, {"start", word.start}, {"end", word.end}});
        return {{"text", transcript.text},
                {"durationSeconds", transcript.durationSeconds},
                {"tokens", tokens},
                {"words", words}};
    }

private:
    std::filesystem::path folder_;
    HubModelFileSource source_;
    speech::SpeechModelStore store_;
    std::mutex mutex_;
    std::unique_ptr<speech::Recognizer> recognizer_;
    std::filesystem::path snapshot_;
};

// Function-local static: constructed on the first call, with the language guaranteeing a single
// construction across threads, and kept until the process exits.
SpeechService& service() {
    static SpeechService instance;
    return instance;
}

} // namespace

void registerSpeechMethods(MethodRegistry& registry) {
    registry.add("speech.modelsPresent", "speech",
                 [](const Request&, Reply& reply) { reply.result(service().modelsPresent()); });
    registry.add("speech.prepare", "speech", [](const Request& request, Reply& reply) {
        // A missing refetch parameter means false.
        const bool refetch = request.params.value("refetch", false);
        // Passing the reply lets prepare report download and load progress and notice a cancel.
        reply.result({{"folder", service().prepare(&reply, refetch).string()}});
    });
    registry.add("speech.transcribe", "speech", [](const Request& request, Reply& reply) {
        const auto path = request.params.find("audioPath");
        // A missing or non-string audioPath throws before the model is prepared, so a malformed
        // request never triggers a download.
        if (path == request.params.end() || !path->is_string())
            throw std::invalid_argument("speech.transcribe needs an audioPath string");
        reply.result(service().transcribe(path->get<std::string>()));
    });
}

} // namespace worker
