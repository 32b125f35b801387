/*
 * Tests hub::HubClient against a FixtureHub that serves the repository "org/tiny", built for each
 * test in a temporary folder from a small config and two random binary files. Each test starts the
 * hub with options that change how it answers, makes fresh clients with short timeouts and retry
 * delays, and then checks the snapshot folder, the cache's blobs and refs, and the hub's request
 * log. Parameterised suites cover damaged and cut transfers, refused ranges, failing lookups,
 * pinned commits, unverifiable files and redirects. HubOptionsTest checks endpoint validation and
 * reading the environment without a hub.
 */
#include "engines/hub/FixtureHub.h"
#include "hub/HubClient.h"
#include "hub/Sha256.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The same seed always gives the same bytes, and the two seeds used give files with different
// contents and so different checksums.
std::string bytesOfSize(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Creates missing parent folders and replaces any existing file.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// rfind with position 0 only matches at the start, so this counts log lines beginning with prefix,
// for example "GET /cdn/" for blob transfers.
size_t countMatching(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t count = 0;
    for (const auto& line : lines)
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

class HubClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and different tests from sharing a
        // folder; remove_all clears anything left by a run that crashed.
        m_root =
            fs::temp_directory_path() / ("orlavine-hub-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        write(m_root / "repo/config.json", kConfig);
        write(m_root / "repo/weights/model.bin", bytesOfSize(300 * 1024, 1));
        write(m_root / "repo/tokenizer.bin", bytesOfSize(4096, 2));
    }
    void TearDown() override {
        // The hub is stopped first because it writes its log inside the folder being removed.
        m_hub.reset();
        fs::remove_all(m_root);
    }

    void startHub(const std::vector<std::string>& options = {}) {
        m_hub =
            std::make_unique<FixtureHub>(std::vector<FixtureHub::Repository>{{"org/tiny", m_root / "repo"}},
                                         options, m_root / "requests.log");
    }

    hub::HubClient client() const {
        hub::HubOptions options;
        options.endpoint = m_hub->endpoint();
        options.cacheDirectory = m_root / "cache";
        options.connectTimeoutSeconds = 5;
        options.lowSpeedTimeoutSeconds = 5;
        options.retryDelays = {std::chrono::milliseconds(10), std::chrono::milliseconds(20),
                               std::chrono::milliseconds(40)};
        return hub::HubClient(options);
    }

    // The repository's cache folder name replaces "/" in "org/tiny" with "--" after a "models--"
    // prefix.
    fs::path cache() const { return m_root / "cache/models--org--tiny"; }

    static constexpr const char* kConfig = "{\"layers\": 2}\n";
    fs::path m_root;
    std::unique_ptr<FixtureHub> m_hub;
};

TEST_F(HubClientTest, DownloadsEveryFileIntoTheSnapshotCache) {
    startHub();
    std::vector<hub::HubProgress> reports;
    auto snapshot =
        client().download("org/tiny", "main", {}, [&](const hub::HubProgress& p) { reports.push_back(p); });

    // refs/main holds the resolved commit, which names the snapshot folder.
    std::string commit = read(cache() / "refs/main");
    EXPECT_EQ(snapshot, cache() / "snapshots" / commit);
    EXPECT_EQ(read(snapshot / "config.json"), kConfig);
    EXPECT_EQ(read(snapshot / "weights/model.bin"), read(m_root / "repo/weights/model.bin"));
    auto sha = hub::sha256OfFile(m_root / "repo/weights/model.bin");
    EXPECT_TRUE(fs::is_symlink(snapshot / "weights/model.bin"));
    // The links are relative: weights/model.bin sits three levels below models--org--tiny
    // (snapshots, commit, weights), so it climbs three times, and config.json climbs two.
    EXPECT_EQ(fs::read_symlink(snapshot / "weights/model.bin"), fs::path("../../../blobs") / sha);
    EXPECT_EQ(fs::read_symlink(snapshot / "config.json").parent_path(), fs::path("../../blobs"));

    ASSERT_FALSE(reports.empty());
    // The first report comes before any file is finished and the last one accounts for all three
    // files and every byte.
    EXPECT_EQ(reports.front().filesCompleted, 0);
    EXPECT_EQ(reports.back().filesCompleted, 3);
    EXPECT_EQ(reports.back().filesTotal, 3);
    EXPECT_EQ(reports.back().bytesTotal, 300 * 1024 + 4096 + std::string(kConfig).size());
    EXPECT_EQ(reports.back().bytesCompleted, reports.back().bytesTotal);
    // Reported bytes never go down from one report to the next.
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i].bytesCompleted, reports[i - 1].bytesCompleted);
}

TEST_F(HubClientTest, FilesAlreadyPresentAreNotFetchedAgain) {
    startHub();
    client().download("org/tiny", "main", {"config.json", "weights/model.bin"}, {});
    auto before = m_hub->requests().size();

    // A second client finds the two cached files without a request, but not tokenizer.bin, which
    // was never fetched.
    auto snapshot = client().cachedSnapshot("org/tiny", "main", {"config.json", "weights/model.bin"});
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(client().cachedSnapshot("org/tiny", "main", {"tokenizer.bin"}));
    EXPECT_EQ(client().download("org/tiny", "main", {"config.json", "weights/model.bin"}, {}), *snapshot);
    EXPECT_EQ(m_hub->requests().size(), before);

    client().download("org/tiny", "main", {}, {});
    auto requests = m_hub->requests();
    // Two /cdn/ transfers in total, the weights from the first download and the tokenizer now, so
    // neither cached file was fetched again.
    EXPECT_EQ(countMatching(requests, "GET /cdn/"), 2u) << "only tokenizer.bin is fetched the second time";
}

TEST_F(HubClientTest, ResumesACutTransferWithARangeRequest) {
    // --cut makes the hub break off the weights transfer; the second /cdn/ request must carry a
    // Range header.
    startHub({"--cut", "org/tiny/weights/model.bin"});
    auto snapshot = client().download("org/tiny", "main", {"weights/model.bin"}, {});
    EXPECT_EQ(read(snapshot / "weights/model.bin"), read(m_root / "repo/weights/model.bin"));
    auto requests = m_hub->requests();
    EXPECT_EQ(countMatching(requests, "GET /cdn/"), 2u);
    EXPECT_NE(requests.back().find("bytes="), std::string::npos);
}

TEST_F(HubClientTest, ContinuesAnIncompleteFileLeftByAnEarlierRun) {
    startHub();
    auto whole = read(m_root / "repo/weights/model.bin");
    auto sha = hub::sha256OfFile(m_root / "repo/weights/model.bin");
    // A partial blob named by the file's checksum plus ".incomplete" copies what an interrupted
    // run leaves.
    write(cache() / "blobs" / (sha + ".incomplete"), whole.substr(0, 1000));

    auto snapshot = client().download("org/tiny", "main", {"weights/model.bin"}, {});
    EXPECT_EQ(read(snapshot / "weights/model.bin"), whole);
    EXPECT_EQ(countMatching(m_hub->requests(), "GET /cdn/"), 1u);
    // The single transfer starts at byte 1000, right after the bytes already present, and the
    // partial file is gone once the blob is complete.
    EXPECT_NE(m_hub->requests().back().find("bytes=1000-"), std::string::npos);
    EXPECT_FALSE(fs::exists(cache() / "blobs" / (sha + ".incomplete")));
}

TEST_F(HubClientTest, AWrongChecksumDeletesThePartialFileAndFails) {
    startHub({"--corrupt", "org/tiny/weights/model.bin"});
    try {
        client().download("org/tiny", "main", {"weights/model.bin"}, {});
        FAIL() << "expected a HubError";
    } catch (const hub::HubError& error) {
        EXPECT_NE(std::string(error.what()).find("is corrupt"), std::string::npos) << error.what();
    }
    // Nothing may stay in blobs after a failed check, neither the finished file nor its partial
    // copy.
    for (const auto& entry : fs::directory_iterator(cache() / "blobs"))
        ADD_FAILURE() << "left behind: " << entry.path();
}

// The parameter keeps the hub's linked ETag when true; when false, --no-linked-etag removes it,
// and the damage must still be caught against the listed sha256.
class DamagedTransferTest : public HubClientTest, public ::testing::WithParamInterface<bool /* linked */> {};

TEST_P(DamagedTransferTest, IsCheckedAgainstTheListedSha256) {
    std::vector<std::string> options{"--damage", "org/tiny/weights/model.bin"};
    if (!GetParam())
        options.emplace_back("--no-linked-etag");
    startHub(options);
    try {
        client().download("org/tiny", "main", {"weights/model.bin"}, {});
        FAIL() << "expected a HubError";
    } catch (const hub::HubError& error) {
        EXPECT_NE(std::string(error.what()).find("is corrupt"), std::string::npos) << error.what();
    }
    for (const auto& entry : fs::directory_iterator(cache() / "blobs"))
        ADD_FAILURE() << "left behind: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(ETags, DamagedTransferTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Linked" : "NotLinked"; });

TEST_F(HubClientTest, WithoutALinkedETagALargeFileIsStillStoredUnderItsSha256) {
    startHub({"--no-linked-etag"});
    auto snapshot = client().download("org/tiny", "main", {"weights/model.bin"}, {});
    EXPECT_EQ(read(snapshot / "weights/model.bin"), read(m_root / "repo/weights/model.bin"));
    // The blob's name is the sha256 of the content even without a linked ETag to supply it.
    EXPECT_EQ(fs::read_symlink(snapshot / "weights/model.bin").filename(),
              hub::sha256OfFile(m_root / "repo/weights/model.bin"));
}

struct ResumeCase {
    const char* name;
    std::string option;
    // The number of /cdn/ requests expected for the case.
    size_t transfers;
};

class ResumeRefusedTest : public HubClientTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeRefusedTest, FetchesTheWholeFileAgain) {
    // The transfer is cut, and the option makes the hub ignore or refuse the Range header of the
    // retry, so the client has to fetch the whole file again.
    startHub({"--cut", "org/tiny/weights/model.bin", GetParam().option});
    auto snapshot = client().download("org/tiny", "main", {"weights/model.bin"}, {});
    EXPECT_EQ(read(snapshot / "weights/model.bin"), read(m_root / "repo/weights/model.bin"));
    EXPECT_EQ(countMatching(m_hub->requests(), "GET /cdn/"), GetParam().transfers);
    EXPECT_FALSE(fs::exists(cache() / "blobs" /
                            (hub::sha256OfFile(m_root / "repo/weights/model.bin") + ".incomplete")));
}

// The cut transfer, then the whole file; a 416 reply costs one request more.
INSTANTIATE_TEST_SUITE_P(Servers, ResumeRefusedTest,
                         ::testing::Values(ResumeCase{"IgnoresRange", "--ignore-range", 2},
                                           ResumeCase{"Answers416", "--refuse-range", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::string repo;
    std::string revision;
    std::vector<std::string> files;
    std::string message;
};

class HubFailureTest : public HubClientTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HubFailureTest, FailsWithAClearError) {
    // gone.bin answers HTTP 404, while nope.txt in the cases below is reported as a file the
    // repository does not have.
    startHub({"--missing", "org/tiny/gone.bin"});
    const auto& failure = GetParam();
    try {
        client().download(failure.repo, failure.revision, failure.files, {});
        FAIL() << "expected a HubError";
    } catch (const hub::HubError& error) {
        EXPECT_NE(std::string(error.what()).find(failure.message), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HubFailureTest,
    ::testing::Values(FailureCase{"fileAnswering404", "org/tiny", "main", {"gone.bin"}, "HTTP 404"},
                      FailureCase{"unknownRepository", "org/other", "main", {}, "HTTP 404"},
                      FailureCase{"unknownRevision", "org/tiny", "v9", {}, "HTTP 404"},
                      FailureCase{"unlistedFile", "org/tiny", "main", {"nope.txt"}, "has no file nope.txt"},
                      FailureCase{"unsafeRepository", "../etc", "main", {}, "Invalid repository"},
                      FailureCase{"unsafeRevision", "org/tiny", "../../x", {}, "Invalid revision"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubClientTest, RefetchReplacesDamagedFilesAndKeepsTheLargeFilesThatStillMatch) {
    startHub();
    auto snapshot = client().download("org/tiny", "main", {}, {});
    auto weightsBlob = fs::canonical(snapshot / "weights/model.bin");
    auto tokenizerBlob = fs::canonical(snapshot / "tokenizer.bin");
    auto configBlob = fs::canonical(snapshot / "config.json");
    // Truncating the weights blob to 1000 bytes damages it while the snapshot link stays in place.
    fs::resize_file(weightsBlob, 1000);
    auto before = m_hub->requests().size();

    EXPECT_EQ(client().refetch("org/tiny", "main", {}, {}), snapshot);
    EXPECT_EQ(read(snapshot / "weights/model.bin"), read(m_root / "repo/weights/model.bin"));
    EXPECT_EQ(read(snapshot / "tokenizer.bin"), read(m_root / "repo/tokenizer.bin"));
    EXPECT_EQ(read(snapshot / "config.json"), kConfig);
    EXPECT_EQ(fs::canonical(snapshot / "tokenizer.bin"), tokenizerBlob);
    auto requests = m_hub->requests();
    // Only the requests made by refetch are kept for the counts below.
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(countMatching(requests, "GET /api/models/"), 1u);
    // One listing and one weights transfer; the tokenizer and config keep the same blobs, so their
    // canonical paths are unchanged.
    EXPECT_EQ(countMatching(requests, "GET /cdn/org/tiny/" + weightsBlob.filename().string()), 1u);
    EXPECT_EQ(countMatching(requests, "GET /cdn/org/tiny/" + tokenizerBlob.filename().string()), 0u)
        << "a large file that matches its checksum is kept";
    EXPECT_EQ(
        countMatching(requests, "GET /org/tiny/resolve/" + read(cache() / "refs/main") + "/config.json"), 0u)
        << "a small file that matches its git blob id is kept";
    EXPECT_EQ(fs::canonical(snapshot / "config.json"), configBlob);
}

TEST_F(HubClientTest, RefetchRemovesNothingWhenTheHubCannotBeReached) {
    startHub();
    auto snapshot = client().download("org/tiny", "main", {}, {});
    auto weightsBlob = fs::canonical(snapshot / "weights/model.bin");
    fs::resize_file(weightsBlob, 1000);
    // The client is made while the hub still runs, because client() reads its endpoint; the hub is
    // then stopped.
    auto offline = client();
    m_hub.reset();
    EXPECT_THROW(offline.refetch("org/tiny", "main", {}, {}), hub::HubError);
    // After the failed refetch the truncated blob and the config link are still there, so nothing
    // was removed before the listing was obtained.
    EXPECT_EQ(fs::file_size(snapshot / "weights/model.bin"), 1000u);
    EXPECT_TRUE(fs::is_symlink(snapshot / "config.json"));
}

TEST_F(HubClientTest, RefetchLeavesFilesOutsideTheCacheAlone) {
    startHub();
    auto snapshot = client().download("org/tiny", "main", {"config.json"}, {});
    write(m_root / "elsewhere.txt", "not the cache's");
    fs::remove(snapshot / "config.json");
    // The snapshot entry now points outside the cache; refetch must replace the link without
    // writing through it into elsewhere.txt.
    fs::create_symlink(m_root / "elsewhere.txt", snapshot / "config.json");

    client().refetch("org/tiny", "main", {"config.json"}, {});
    EXPECT_EQ(read(m_root / "elsewhere.txt"), "not the cache's");
    EXPECT_EQ(read(snapshot / "config.json"), kConfig);
}

TEST_F(HubClientTest, StopsWhenCancelled) {
    startHub();
    // The flag is set before the call, so the download stops at once and leaves no snapshot that
    // could be found later.
    std::atomic<bool> cancel = true;
    EXPECT_THROW(client().download("org/tiny", "main", {}, {}, &cancel), hub::HubError);
    EXPECT_FALSE(client().cachedSnapshot("org/tiny", "main", {"config.json"}));
}

TEST_F(HubClientTest, TwoDownloadsOfTheSameBlobAtOnceFetchItOnce) {
    startHub();
    std::vector<std::thread> downloads;
    downloads.reserve(2);
    std::atomic<int> failures = 0;
    for (int i = 0; i < 2; ++i) {
        // Each thread uses its own client over the same cache; a single /cdn/ request shows the
        // second download waited for the first one's blob instead of fetching it too.
        downloads.emplace_back([&] {
            try {
                client().download("org/tiny", "main", {"weights/model.bin"}, {});
            } catch (const hub::HubError&) {
                ++failures;
            }
        });
    }
    for (auto& download : downloads)
        download.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(countMatching(m_hub->requests(), "GET /cdn/"), 1u);
}

// Any exception other than HubError propagates to the test.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const hub::HubError& error) {
        return error.what();
    }
    return "no failure";
}

// Two different full-length commit ids.
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kOtherCommit = "fedcba9876543210fedcba9876543210fedcba98";

struct OtherCommitCase {
    const char* name;
    const char* option;
};

class PinnedCommitTest : public HubClientTest, public ::testing::WithParamInterface<OtherCommitCase> {};

TEST_P(PinnedCommitTest, AnAnswerFromAnotherCommitIsRefused) {
    // The hub holds the repository at kCommit, but the option makes its listing or its file header
    // name kOtherCommit; the error names the commit asked for and nothing is cached under either
    // id.
    startHub({"--commit", std::string("org/tiny=") + kCommit, GetParam().option,
              std::string("org/tiny=") + kOtherCommit});
    auto failure = failureOf([&] { client().download("org/tiny", kCommit, {"config.json"}, {}); });
    EXPECT_NE(failure.find(std::string(kCommit) + " was asked for"), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(cache() / "snapshots" / kOtherCommit));
    EXPECT_FALSE(client().cachedSnapshot("org/tiny", kCommit, {"config.json"}));
}

INSTANTIATE_TEST_SUITE_P(Answers, PinnedCommitTest,
                         ::testing::Values(OtherCommitCase{"Listing", "--listed-commit"},
                                           OtherCommitCase{"FileHeader", "--served-commit"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubClientTest, AShortCommitIsResolvedThroughTheCommitListAndRecorded) {
    startHub({"--commit", std::string("org/tiny=") + kCommit});
    // A seven-character prefix of kCommit.
    const std::string shortCommit = std::string(kCommit).substr(0, 7);
    auto snapshot = client().download("org/tiny", shortCommit, {"config.json"}, {});
    EXPECT_EQ(snapshot, cache() / "snapshots" / kCommit);
    EXPECT_EQ(read(cache() / "refs" / shortCommit), kCommit);
    EXPECT_EQ(countMatching(m_hub->requests(), "GET /api/models/org/tiny/revision/" + std::string(kCommit)),
              1u);
    auto failure = failureOf([&] { client().download("org/tiny", "abcdef1", {"config.json"}, {}); });
    EXPECT_NE(failure.find("has no commit abcdef1"), std::string::npos) << failure;

    auto offline = client();
    m_hub.reset();
    EXPECT_EQ(offline.cachedSnapshot("org/tiny", shortCommit, {"config.json"}), snapshot);
}

struct UnverifiableCase {
    const char* name;
    std::vector<std::string> options;
    std::string file;
    std::string message;
};

class UnverifiableFileTest : public HubClientTest, public ::testing::WithParamInterface<UnverifiableCase> {};

TEST_P(UnverifiableFileTest, NeverEntersTheSnapshot) {
    startHub(GetParam().options);
    auto failure = failureOf([&] { client().download("org/tiny", "main", {GetParam().file}, {}); });
    EXPECT_NE(failure.find(GetParam().message), std::string::npos) << failure;
    EXPECT_FALSE(client().cachedSnapshot("org/tiny", "main", {GetParam().file}));
    std::error_code error;
    // The error_code overload gives an empty iteration instead of throwing when no blobs folder
    // was made.
    for (const auto& entry : fs::directory_iterator(cache() / "blobs", error))
        ADD_FAILURE() << "left behind: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Files, UnverifiableFileTest,
                         ::testing::Values(UnverifiableCase{"DamagedSmallFile",
                                                            {"--damage", "org/tiny/config.json"},
                                                            "config.json",
                                                            "is corrupt"},
                                           UnverifiableCase{"ListedWithoutSize",
                                                            {"--no-size", "org/tiny/config.json"},
                                                            "config.json",
                                                            "without its size"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubClientTest, ACachedFileThatNoLongerMatchesIsNotLoadedAndIsFetchedAgain) {
    startHub();
    auto snapshot = client().download("org/tiny", "main", {"config.json", "weights/model.bin"}, {});
    for (const char* file : {"config.json", "weights/model.bin"}) {
        auto blob = fs::canonical(snapshot / file);
        auto contents = read(blob);
        // XOR with 0x20 changes the first byte, for example '{' (0x7B) becomes '[' (0x5B), so the
        // blob no longer matches and cachedSnapshot refuses that file.
        contents[0] = static_cast<char>(contents[0] ^ 0x20);
        write(blob, contents);
        EXPECT_FALSE(client().cachedSnapshot("org/tiny", "main", {file})) << file;
    }
    // Downloading again replaces both changed blobs with the hub's contents.
    client().download("org/tiny", "main", {"config.json", "weights/model.bin"}, {});
    EXPECT_EQ(read(snapshot / "config.json"), kConfig);
    EXPECT_EQ(read(snapshot / "weights/model.bin"), read(m_root / "repo/weights/model.bin"));
}

TEST_F(HubClientTest, ServerErrorsAreRetriedAndThenReportedAsServerErrors) {
    // With "2" the first two answers are HTTP 500 and later ones succeed, within the three
    // retries.
    startHub({"--server-errors", "2"});
    auto snapshot = client().download("org/tiny", "main", {"config.json"}, {});
    EXPECT_EQ(read(snapshot / "config.json"), kConfig);
    m_hub.reset();
    // The log is removed so the second hub's count starts from zero.
    fs::remove(m_root / "requests.log");

    // With "-1" every answer is HTTP 500, so all retries fail.
    startHub({"--server-errors", "-1"});
    auto failure = failureOf([&] { client().download("org/tiny", "main", {"tokenizer.bin"}, {}); });
    EXPECT_NE(failure.find("server error"), std::string::npos) << failure;
    EXPECT_NE(failure.find("HTTP 500"), std::string::npos) << failure;
    // A server error must not be reported as a missing file.
    EXPECT_EQ(failure.find("has no"), std::string::npos) << failure;
    EXPECT_EQ(m_hub->requests().size(), 4u) << "one request and three retries";
}

struct RedirectCase {
    const char* name;
    std::string target;
    bool allowed;
};

class LoopbackRedirectTest : public HubClientTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(LoopbackRedirectTest, PlainHttpGoesToLoopbackOnly) {
    // The hub redirects blob downloads to the target; plain HTTP is followed only to a loopback
    // host.
    startHub({"--redirect-to", GetParam().target});
    auto failure = failureOf([&] { client().download("org/tiny", "main", {"weights/model.bin"}, {}); });
    if (GetParam().allowed) {
        EXPECT_EQ(failure, "no failure");
    } else {
        EXPECT_NE(failure.find("refused a redirect"), std::string::npos) << failure;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, LoopbackRedirectTest,
    ::testing::Values(RedirectCase{"Loopback", "http://localhost:{port}/cdn/org/tiny", true},
                      RedirectCase{"OtherHost", "http://example.invalid:{port}/cdn/org/tiny", false},
                      RedirectCase{"LookalikeHost", "http://127.0.0.1.example.invalid/cdn/org/tiny", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubClientTest, AnOversizedListingIsRefused) {
    // The hub sends a file listing larger than the client accepts.
    startHub({"--huge-listing"});
    auto failure = failureOf([&] { client().download("org/tiny", "main", {}, {}); });
    EXPECT_NE(failure.find("more than"), std::string::npos) << failure;
}

TEST(HubOptionsTest, PlainHttpIsRefusedExceptOnLoopback) {
    for (const char* endpoint : {"http://example.com", "ftp://127.0.0.1", "http://127.0.0.1.evil.com"}) {
        hub::HubOptions options;
        options.endpoint = endpoint;
        EXPECT_THROW(hub::HubClient{options}, hub::HubError) << endpoint;
    }
    for (const char* endpoint : {"https://huggingface.co", "http://127.0.0.1:8080", "http://localhost:1/"}) {
        hub::HubOptions options;
        options.endpoint = endpoint;
        EXPECT_NO_THROW(hub::HubClient{options}) << endpoint;
    }
}

struct EnvironmentCase {
    std::vector<std::pair<const char*, const char*>> variables;
    std::string endpoint;
    fs::path cache;
};

TEST(HubOptionsTest, ReadsTheHubVariables) {
    // The cache comes from HF_HUB_CACHE, else HF_HOME/hub, else XDG_CACHE_HOME/huggingface/hub,
    // else HOME/.cache/huggingface/hub; the trailing "/" of HF_ENDPOINT is dropped.
    const EnvironmentCase cases[] = {
        {{{"HF_HUB_CACHE", "/c"}, {"HF_HOME", "/h"}}, "https://huggingface.co", "/c"},
        {{{"HF_HOME", "/h"}, {"HF_ENDPOINT", "http://127.0.0.1:9/"}}, "http://127.0.0.1:9", "/h/hub"},
        {{{"XDG_CACHE_HOME", "/x"}}, "https://huggingface.co", "/x/huggingface/hub"},
        {{{"HOME", "/home/u"}}, "https://huggingface.co", "/home/u/.cache/huggingface/hub"},
    };
    for (const auto& test : cases) {
        // The four variables are cleared before each case so that one case's settings do not
        // affect the next. HOME is not cleared, but the first three cases set a variable that
        // comes before it.
        for (const char* name : {"HF_HUB_CACHE", "HF_HOME", "HF_ENDPOINT", "XDG_CACHE_HOME"})
            ::unsetenv(name);
        for (const auto& [name, value] : test.variables)
            ::setenv(name, value, 1);
        auto options = hub::HubOptions::fromEnvironment();
        EXPECT_EQ(options.endpoint, test.endpoint);
        EXPECT_EQ(options.cacheDirectory, test.cache);
    }
}

} // namespace
