#pragma once

#include "speech/SpeechProgress.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace speech {

struct FileTransferProgress {
    int filesCompleted = 0;
    int filesTotal = 0;
    uint64_t bytesCompleted = 0;
    uint64_t bytesTotal = 0;
    std::string currentFile;
};

// Where the model files come from: a model-hub repository cached in the models folder.
class ModelFileSource {
public:
    virtual ~ModelFileSource() = default;
    // The snapshot folder when every named file is complete in the cache, without network.
    virtual std::optional<std::filesystem::path>
    cachedSnapshot(const std::vector<std::string>& files) const = 0;
    // Fetches what is missing and returns the snapshot folder. Throws on failure or when *cancel turns true.
    virtual std::filesystem::path download(const std::vector<std::string>& files,
                                           const std::function<void(const FileTransferProgress&)>& progress,
                                           const std::atomic<bool>* cancel) = 0;
    // Fetches the files again after they failed to load, keeping what still checks out; as download().
    virtual std::filesystem::path refetch(const std::vector<std::string>& files,
                                          const std::function<void(const FileTransferProgress&)>& progress,
                                          const std::atomic<bool>* cancel) = 0;
};

// The speech engine's model files: the folder, whether they are present and complete, and fetching them.
class SpeechModelStore {
public:
    static constexpr const char* defaultRepository = "mlx-community/parakeet-tdt-0.6b-v2";
    // The commit the loader was written against. Only its short form is known, so the hub client resolves
    // it to the full hash through the repository's commit list once and records that under refs/.
    static constexpr const char* defaultRevision = "8ae1553";

    SpeechModelStore(std::filesystem::path modelsFolder, ModelFileSource& source);

    // ORLAVINE_SPEECH_MODELS_DIR, else ${XDG_DATA_HOME:-~/.local/share}/Orlavine/models/speech: the
    // application's one data folder, which also holds its stores.
    static std::filesystem::path defaultModelsFolder();
    static std::vector<std::string> modelFiles();

    const std::filesystem::path& modelsFolder() const { return modelsFolder_; }
    // The folder holding complete model files (their headers check out), if there is one.
    std::optional<std::filesystem::path> presentFolder() const;
    bool present() const { return presentFolder().has_value(); }
    // Downloads the files when missing, reporting the listing and downloading phases. Throws SpeechError.
    // Whether the files load is for the loader to say.
    std::filesystem::path downloadIfMissing(const SpeechProgressCallback& progress,
                                            const std::atomic<bool>* cancel = nullptr);
    // Downloads the files again after they failed to load, with the same phases. Throws SpeechError.
    std::filesystem::path refetch(const SpeechProgressCallback& progress,
                                  const std::atomic<bool>* cancel = nullptr);

private:
    std::filesystem::path download(bool again, const SpeechProgressCallback& progress,
                                   const std::atomic<bool>* cancel);

    std::filesystem::path modelsFolder_;
    ModelFileSource& source_;
};

} // namespace speech
