#include "speech/SpeechModelStore.h"

#include "safetensors/SafetensorsFile.h"
#include "speech/ModelConfig.h"
#include "speech/SpeechModel.h"

#include <cstdlib>

namespace speech {

namespace {

std::filesystem::path environmentPath(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

// Complete means config.json reads and every tensor range lies inside model.safetensors.
bool complete(const std::filesystem::path& folder) {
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
    const auto report = [&](const SpeechProgress& event) {
        if (progress)
            progress(event);
    };
    report({0, SpeechPhase::Listing, 0, 0, {}});
    if (const auto folder = presentFolder()) {
        report({1, SpeechPhase::Listing, 0, 0, {}});
        return *folder;
    }
    std::filesystem::path folder;
    try {
        folder = source_.download(
            modelFiles(),
            [&](const FileTransferProgress& transfer) {
                const double fraction =
                    transfer.bytesTotal   ? double(transfer.bytesCompleted) / double(transfer.bytesTotal)
                    : transfer.filesTotal ? double(transfer.filesCompleted) / transfer.filesTotal
                                          : 0.0;
                report({fraction, SpeechPhase::Downloading, transfer.filesCompleted, transfer.filesTotal,
                        transfer.currentFile});
            },
            cancel);
    } catch (const SpeechError&) {
        throw;
    } catch (const std::exception& error) {
        throw SpeechError(std::string("cannot download the speech model: ") + error.what());
    }
    if (!complete(folder))
        throw SpeechError("the downloaded speech model files are incomplete or damaged");
    return folder;
}

} // namespace speech
