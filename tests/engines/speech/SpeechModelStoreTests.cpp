/*
 * Runs the model store against a fake repository that copies the "speaking" fixture files into a
 * temporary folder named after the process. CopyingSource counts its downloads and refetches, so a
 * test can tell whether the store fetched again or reused what was on disk. Each
 * SpeechModelStoreTest builds the folder path, then the source, then the store over both. The
 * tests cover progress events, damaged files, refetching, how failures are worded, the pinned
 * revision, and how the default models folder follows environment variables.
 */
#include "speech/SpeechModel.h"
#include "speech/SpeechModelStore.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace speech;

const std::filesystem::path fixtures = SPEECH_FIXTURES;

// A repository that "downloads" by copying the fixture model into its snapshot folder.
class CopyingSource : public ModelFileSource {
public:
    explicit CopyingSource(std::filesystem::path snapshot) : snapshot_(std::move(snapshot)) {}

    // Reports the snapshot only when every listed file exists; an empty list gives the snapshot.
    // Only existence is checked, not size, so a truncated file still counts as cached here.
    std::optional<std::filesystem::path>
    cachedSnapshot(const std::vector<std::string>& files) const override {
        for (const auto& file : files) {
            if (!std::filesystem::exists(snapshot_ / file))
                return std::nullopt;
        }
        return snapshot_;
    }

    // Progress is sent before each copy, using 100 nominal bytes per file, and once more at the
    // end with no file name. With two files: (0,2,0,200,"config.json"), (1,2,100,200,second name),
    // then (2,2,200,200,{}).
    std::filesystem::path download(const std::vector<std::string>& files,
                                   const std::function<void(const FileTransferProgress&)>& progress,
                                   const std::atomic<bool>* cancel) override {
        ++downloads;
        std::filesystem::create_directories(snapshot_);
        int done = 0;
        for (const auto& file : files) {
            // Cancellation is checked before each file, so a flag that is already set throws
            // before anything is copied; the "cancelled" text shows up at the end of the store's
            // SpeechError.
            if (cancel && *cancel)
                throw std::runtime_error("cancelled");
            progress({done, int(files.size()), uint64_t(done) * 100, uint64_t(files.size()) * 100, file});
            std::filesystem::copy_file(fixtures / "speaking" / file, snapshot_ / file,
                                       std::filesystem::copy_options::overwrite_existing);
            ++done;
        }
        progress({done, int(files.size()), uint64_t(done) * 100, uint64_t(files.size()) * 100, {}});
        return snapshot_;
    }

    std::filesystem::path refetch(const std::vector<std::string>& files,
                                  const std::function<void(const FileTransferProgress&)>& progress,
                                  const std::atomic<bool>* cancel) override {
        ++refetches;
        // Deleting the whole snapshot first means the download that follows starts from an empty
        // folder.
        std::filesystem::remove_all(snapshot_);
        return download(files, progress, cancel);
    }

    int downloads = 0;
    int refetches = 0;

private:
    std::filesystem::path snapshot_;
};

class SpeechModelStoreTest : public testing::Test {
protected:
    void TearDown() override { std::filesystem::remove_all(root_); }

    // The process id keeps concurrent test processes apart, and TearDown deletes the folder. This
    // member must be declared before source_ and store_, because both are initialised from it.
    std::filesystem::path root_ =
        std::filesystem::temp_directory_path() / ("store-test-" + std::to_string(getpid()));
    CopyingSource source_{root_ / "snapshots" / "abc"};
    SpeechModelStore store_{root_, source_};
};

TEST_F(SpeechModelStoreTest, DownloadsOnceWithProgressThenLoads) {
    EXPECT_FALSE(store_.present());
    std::vector<SpeechProgress> events;
    const auto folder =
        store_.downloadIfMissing([&](const SpeechProgress& event) { events.push_back(event); });
    EXPECT_EQ(folder, root_ / "snapshots" / "abc");
    // Expects at least one Listing event, one event per file, and the closing event.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().phase, SpeechPhase::Listing);
    EXPECT_EQ(events[1], (SpeechProgress{0.0, SpeechPhase::Downloading, 0, 2, "config.json"}));
    EXPECT_EQ(events.back(), (SpeechProgress{1.0, SpeechPhase::Downloading, 2, 2, {}}));
    EXPECT_TRUE(store_.present());

    // A second call with no callback must reuse the files on disk, so the count stays at one.
    store_.downloadIfMissing({});
    EXPECT_EQ(source_.downloads, 1);

    std::vector<SpeechProgress> loading;
    const auto model = SpeechModel::load(folder, WeightFormat::Float32,
                                         [&](const SpeechProgress& event) { loading.push_back(event); });
    ASSERT_FALSE(loading.empty());
    // Loading ends with the Compiling phase at fraction 1.0, naming the weights file.
    EXPECT_EQ(loading.back(), (SpeechProgress{1.0, SpeechPhase::Compiling, 0, 0, "model.safetensors"}));
}

TEST_F(SpeechModelStoreTest, DamagedFilesAreNotPresentAndAreFetchedAgain) {
    store_.downloadIfMissing({});
    // Truncating the weights to 1000 bytes leaves the file in place but damaged.
    std::filesystem::resize_file(root_ / "snapshots" / "abc" / "model.safetensors", 1000);
    EXPECT_FALSE(store_.present());
    store_.downloadIfMissing({});
    EXPECT_EQ(source_.downloads, 2);
    EXPECT_TRUE(store_.present());
}

TEST_F(SpeechModelStoreTest, RefetchesFilesThatFailedToLoadWithTheDownloadPhases) {
    store_.downloadIfMissing({});
    std::filesystem::resize_file(root_ / "snapshots" / "abc" / "model.safetensors", 1000);
    std::vector<SpeechProgress> events;
    EXPECT_EQ(store_.refetch([&](const SpeechProgress& event) { events.push_back(event); }),
              root_ / "snapshots" / "abc");
    EXPECT_EQ(source_.refetches, 1);
    ASSERT_GE(events.size(), 2u);
    // A refetch begins with an empty Listing event, just as a first download does.
    EXPECT_EQ(events.front(), (SpeechProgress{0.0, SpeechPhase::Listing, 0, 0, {}}));
    EXPECT_EQ(events.back(), (SpeechProgress{1.0, SpeechPhase::Downloading, 2, 2, {}}));
    EXPECT_TRUE(store_.present());
}

TEST_F(SpeechModelStoreTest, FailedDownloadIsASpeechErrorInPlainWords) {
    // The flag is set before either call, so the source throws on its first file.
    std::atomic<bool> cancel = true;
    EXPECT_THROW(store_.refetch({}, &cancel), SpeechError);
    try {
        store_.downloadIfMissing({}, &cancel);
        FAIL() << "expected a SpeechError";
    } catch (const SpeechError& error) {
        EXPECT_EQ(std::string(error.what()), "The speech model could not be downloaded. cancelled");
    }
}

// New installs and refetches take one known commit, never whatever the main branch is that day.
TEST(SpeechModelStoreRevision, IsPinnedToTheRecordedCommit) {
    EXPECT_STREQ(SpeechModelStore::defaultRepository, "mlx-community/parakeet-tdt-0.6b-v2");
    EXPECT_STREQ(SpeechModelStore::defaultRevision, "8ae1553");
}

TEST(SpeechModelStoreFolder, HonoursTheEnvironment) {
    ::setenv("ORLAVINE_SPEECH_MODELS_DIR", "/tmp/models-here", 1);
    EXPECT_EQ(SpeechModelStore::defaultModelsFolder(), "/tmp/models-here");
    ::unsetenv("ORLAVINE_SPEECH_MODELS_DIR");
    ::setenv("XDG_DATA_HOME", "/tmp/data", 1);
    EXPECT_EQ(SpeechModelStore::defaultModelsFolder(), "/tmp/data/Orlavine/models/speech");
}

} // namespace
