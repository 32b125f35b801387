/*
 * Finds, checks and fetches the speech model's two files through a ModelFileSource, in a folder
 * chosen from the environment. presentFolder accepts the source's cached snapshot only if
 * config.json parses and model.safetensors opens. downloadIfMissing returns that folder when it is
 * present and downloads otherwise, while refetch always downloads again. When a progress callback
 * is given, both report a Listing phase first, then Downloading progress derived from the source's
 * transfer counts. Any other std::exception from the source is rethrown as a SpeechError.
 */
#include "speech/SpeechModelStore.h"

#include "safetensors/SafetensorsFile.h"
#include "speech/ModelConfig.h"
#include "speech/SpeechModel.h"

#include <cstdlib>

namespace speech {

namespace {

// An unset variable and an empty one both give an empty path, so callers only need to test
// empty().
std::filesystem::path environmentPath(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

// Complete means config.json reads and every tensor range lies inside model.safetensors.
bool complete(const std::filesystem::path& folder) {
    // Any std::exception from either check, whether a parse error or a missing file, counts as
    // incomplete rather than propagating.
    try {
        ModelConfig::fromFile(folder / SpeechModel::configFile);
        safetensors::SafetensorsFile::open(folder / SpeechModel::weightsFile);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

SpeechModelStore::SpeechModelStore(std::filesystem::path modelsFolder, ModelFileSource& source)
    : modelsFolder_(std::move(modelsFolder)), source_(source) {}

std::filesystem::path SpeechModelStore::defaultModelsFolder() {
    // The explicit variable wins, then XDG_DATA_HOME, then HOME/.local/share. If HOME is also
    // unset, the result is the relative path .local/share/Orlavine/models/speech.
    if (auto folder = environmentPath("ORLAVINE_SPEECH_MODELS_DIR"); !folder.empty())
        return folder;
    auto data = environmentPath("XDG_DATA_HOME");
    if (data.empty())
        data = environmentPath("HOME") / ".local" / "share";
    return data / "Orlavine" / "models" / "speech";
}

std::vector<std::string> SpeechModelStore::modelFiles() {
    return {SpeechModel::configFile, SpeechModel::weightsFile};
}

std::optional<std::filesystem::path> SpeechModelStore::presentFolder() const {
    auto snapshot = source_.cachedSnapshot(modelFiles());
    if (!snapshot || !complete(*snapshot))
        return std::nullopt;
    return snapshot;
}

std::filesystem::path SpeechModelStore::downloadIfMissing(const SpeechProgressCallback& progress,
                                                          const std::atomic<bool>* cancel) {
    if (progress)
        progress({0, SpeechPhase::Listing, 0, 0, {}});
    if (const auto folder = presentFolder()) {
        if (progress)
            progress({1, SpeechPhase::Listing, 0, 0, {}});
        return *folder;
    }
    return download(false, progress, cancel);
}

std::filesystem::path SpeechModelStore::refetch(const SpeechProgressCallback& progress,
                                                const std::atomic<bool>* cancel) {
    if (progress)
        progress({0, SpeechPhase::Listing, 0, 0, {}});
    return download(true, progress, cancel);
}

std::filesystem::path SpeechModelStore::download(bool again, const SpeechProgressCallback& progress,
                                                 const std::atomic<bool>* cancel) {
    const auto transferred = [&](const FileTransferProgress& transfer) {
        if (!progress)
            return;
        // Bytes are preferred when their total is known: 3 of 12 MB gives 0.25. Without a byte
        // total, 1 of 2 files gives 0.5, and with neither total the fraction is 0.
        const double fraction = transfer.bytesTotal
                                    ? double(transfer.bytesCompleted) / double(transfer.bytesTotal)
                                : transfer.filesTotal ? double(transfer.filesCompleted) / transfer.filesTotal
                                                      : 0.0;
        progress({fraction, SpeechPhase::Downloading, transfer.filesCompleted, transfer.filesTotal,
                  transfer.currentFile});
    };
    try {
        return again ? source_.refetch(modelFiles(), transferred, cancel)
                     : source_.download(modelFiles(), transferred, cancel);
    } catch (const SpeechError&) {
        throw;
    } catch (const std::exception& error) {
        throw SpeechError(std::string("The speech model could not be downloaded. ") + error.what());
    }
}

} // namespace speech
