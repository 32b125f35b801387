/*
 * Downloads the files of a hub model repository into a content-addressed local cache and verifies
 * each one before a snapshot links to it. resolve asks the hub for the commit and for every file's
 * size and SHA-256 or git blob id. fetchFiles keeps snapshot links whose blobs still match, and
 * for the rest it calls fetchBlob. fetchBlob checks the file's HEAD headers, takes a per-blob file
 * lock, and resumes an ".incomplete" file through downloadInto. It renames that file into blobs/
 * only after its size and digest check out. cachedSnapshot answers from disk alone, and refetch
 * resolves first and then has discardSnapshot drop unverified blobs.
 */
#include "hub/HubClient.h"

#include "hub/FileLock.h"
#include "hub/HttpClient.h"
#include "hub/Sha256.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace hub {

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values, which
// tolower does not accept.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Only lowercase hex matches, so values from the listing are lowercased before they are checked
// here.
bool isCommitHash(const std::string& revision) {
    static const std::regex pattern("[0-9a-f]{40}");
    return std::regex_match(revision, pattern);
}

// A branch name made only of 7 to 39 lowercase hex digits, such as "cafe123", also matches, and
// resolve then treats it as a commit prefix.
bool isCommitPrefix(const std::string& revision) {
    static const std::regex pattern("[0-9a-f]{7,39}");
    return std::regex_match(revision, pattern);
}

bool isSha256(const std::string& text) {
    static const std::regex pattern("[0-9a-f]{64}");
    return std::regex_match(text, pattern);
}

// A relative path of plain names: nothing that could leave the snapshot folder.
bool isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos ||
        path.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    // The loop runs while start <= size so that a trailing slash yields a final empty part. "a/"
    // is rejected, and so are "a//b" and "a/../b".
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        auto part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

void requireRepository(const std::string& repo) {
    // The pattern allows exactly one slash with a non-empty name on each side, so repositoryFolder
    // always finds the slash it splits on.
    static const std::regex pattern(R"([A-Za-z0-9][A-Za-z0-9._-]*/[A-Za-z0-9][A-Za-z0-9._-]*)");
    if (!std::regex_match(repo, pattern))
        throw HubError("Invalid repository name: " + repo);
}

void requireRevision(const std::string& revision) {
    static const std::regex pattern(R"([A-Za-z0-9._/-]+)");
    // A revision also names the file refs/<revision>, so it must pass the path check too. "pr/1"
    // is accepted and becomes a nested file under refs, while "../x" is rejected.
    if (!std::regex_match(revision, pattern) || !isSafeRelativePath(revision))
        throw HubError("Invalid revision: " + revision);
}

// Keeps the unreserved URL characters and encodes every other byte as %XX. A space (0x20) becomes
// "%20". With keepSlashes false, a revision "a/b" is sent as "a%2Fb", so it stays one URL segment.
std::string percentEncoded(const std::string& text, bool keepSlashes) {
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlashes && c == '/')) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        }
    }
    return encoded;
}

// ETags come quoted and sometimes weak: W/"abc" -> abc.
std::string normalisedEtag(std::string etag) {
    // The weak prefix is stripped before the quotes: W/"abc" becomes "abc" and then abc. An
    // unquoted value is returned unchanged.
    if (etag.rfind("W/", 0) == 0)
        etag = etag.substr(2);
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        etag = etag.substr(1, etag.size() - 2);
    return etag;
}

// A name beside path that no other thread or process writing the same cache uses.
fs::path temporaryBeside(const fs::path& path) {
    // The process id separates processes and the atomic counter separates threads, giving names
    // such as "x.tmp.4242.3".
    static std::atomic<unsigned> counter = 0;
    auto temporary = path;
    temporary += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    return temporary;
}

// A reader sees either the old file or the complete new one, because the contents go to a
// temporary file in the same folder and the rename then replaces the target in one step.
void writeFileAtomically(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    auto temporary = temporaryBeside(path);
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << contents;
        if (!file)
            throw HubError("Cannot write " + path.string());
    }
    // The stream is closed when the block above ends, so its buffered contents are written before
    // the rename.
    fs::rename(temporary, path);
}

void linkIntoSnapshot(const fs::path& blob, const fs::path& link) {
    fs::create_directories(link.parent_path());
    auto temporary = temporaryBeside(link);
    // The link target is relative to the link's folder. For link snapshots/<c>/sub/a.bin and blob
    // blobs/<d>, it is ../../../blobs/<d>, which stays valid if the whole cache folder moves.
    fs::create_symlink(fs::relative(blob, link.parent_path()), temporary);
    // Renaming over an existing link replaces it, so a stale link to another blob is swapped out
    // in one step.
    fs::rename(temporary, link);
}

uint64_t fileSize(const fs::path& path) {
    std::error_code error;
    auto size = fs::file_size(path, error);
    // A missing or unreadable file counts as 0 bytes, so downloadInto starts from offset 0 when no
    // ".incomplete" file exists.
    return error ? 0 : size;
}

std::string hostOf(const std::string& url) {
    auto start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    return url.substr(start, url.find('/', start) - start);
}

// Whether a file's contents match what the hub listed for it.
bool matchesDigest(const fs::path& file, uint64_t size, const std::string& sha256,
                   const std::string& blobId) {
    std::error_code error;
    // The size is compared first so that a file of the wrong size is never hashed. The error test
    // catches a failed file_size call.
    if (!fs::is_regular_file(file, error) || fs::file_size(file, error) != size || error)
        return false;
    // The listing decides the hash: LFS files are checked by SHA-256, and small files are checked
    // by their git blob id.
    return sha256.empty() ? gitBlobIdOfFile(file) == blobId : sha256OfFile(file) == sha256;
}

// Without the listing: whether a blob matches the digest it is named by.
bool matchesItsName(const fs::path& blob) {
    const auto name = blob.filename().string();
    std::error_code error;
    if (!fs::is_regular_file(blob, error))
        return false;
    // Blob names are 64 hex digits for SHA-256 or 40 for a git blob id. Any other name, such as
    // one ending in ".incomplete", fails.
    if (isSha256(name))
        return sha256OfFile(blob) == name;
    return isCommitHash(name) && gitBlobIdOfFile(blob) == name;
}

// The blob a snapshot link names, when it names one of the cache's own.
std::optional<fs::path> linkedBlob(const fs::path& link, const fs::path& blobs) {
    std::error_code error;
    if (!fs::is_symlink(link, error))
        return std::nullopt;
    // A relative target is resolved against the link's own folder and normalised, so
    // ../../blobs/<d> becomes <repo>/blobs/<d>. The comparison is lexical, so blobs must be built
    // the same way as repositoryFolder(repo) / "blobs". A target outside that folder, or nested
    // below it, is refused.
    auto blob = (link.parent_path() / fs::read_symlink(link, error)).lexically_normal();
    if (error || blob.parent_path() != blobs)
        return std::nullopt;
    return blob;
}

// A server error or a busy server may pass; a missing file or a refusal will not.
bool isPassingServerError(long status) {
    // 429 is the too-many-requests status, and callers retry it like a 5xx.
    return status >= 500 || status == 429;
}

// The server-error wording assumes the retries are used up. Callers reach this only after
// waitBeforeRetry has returned false or the status cannot be retried.
std::string failedStatus(const std::string& what, long status) {
    if (isPassingServerError(status))
        return "The model hub had a server error while sending " + what + " (HTTP " + std::to_string(status) +
               ") and still had it after several tries. Try again later.";
    if (status == 404)
        return "The model hub has no " + what + " (HTTP 404)";
    return "The model hub refused " + what + " (HTTP " + std::to_string(status) + ")";
}

// Reports at most every 100 ms, and always at file boundaries.
class ProgressReporter {
public:
    // Holds references, so the callback and the state must outlive the reporter. In Transfer the
    // state is a sibling member.
    ProgressReporter(const std::function<void(const HubProgress&)>& callback, HubProgress& state)
        : m_callback(callback), m_state(state) {}

    void report(bool force) {
        auto now = std::chrono::steady_clock::now();
        // A forced report ignores the 100 ms throttle, and an empty callback makes every report a
        // no-op.
        if (!m_callback || (!force && now - m_last < std::chrono::milliseconds(100)))
            return;
        m_last = now;
        m_callback(m_state);
    }

private:
    const std::function<void(const HubProgress&)>& m_callback;
    HubProgress& m_state;
    // Default-constructed to the clock's epoch, so the first unforced report always passes the
    // throttle.
    std::chrono::steady_clock::time_point m_last;
};

// The commit the cache holds for a revision: the revision itself when it is one, else what its ref names
// (for a short commit, only a commit that begins with it).
std::optional<std::string> cachedCommit(const fs::path& repositoryFolder, const std::string& revision) {
    if (isCommitHash(revision))
        return revision;
    std::string commit;
    std::ifstream ref(repositoryFolder / "refs" / revision);
    // For a short commit, the recorded ref must begin with it. If refs/abc1234 holds a full hash
    // starting with "abc1234", that hash is used; a ref holding any other hash counts as not
    // cached.
    if (!(ref >> commit) || !isCommitHash(commit) ||
        (isCommitPrefix(revision) && commit.rfind(revision, 0) != 0))
        return std::nullopt;
    return commit;
}

// Listings and commit lists of these repositories are a few kilobytes.
constexpr size_t kMaxListingBytes = 8 << 20;
// commitOfPrefix reads at most this many pages of the commit list and then gives up.
constexpr int kMaxCommitPages = 20;

} // namespace

HubOptions HubOptions::fromEnvironment() {
    HubOptions options;
    options.endpoint = environment("HF_ENDPOINT");
    if (options.endpoint.empty())
        options.endpoint = "https://huggingface.co";
    // Trailing slashes are dropped so that endpoint + "/api/..." does not produce "//".
    while (!options.endpoint.empty() && options.endpoint.back() == '/')
        options.endpoint.pop_back();
    if (auto cache = environment("HF_HUB_CACHE"); !cache.empty()) {
        options.cacheDirectory = cache;
    } else if (auto home = environment("HF_HOME"); !home.empty()) {
        options.cacheDirectory = fs::path(home) / "hub";
    } else if (auto xdg = environment("XDG_CACHE_HOME"); !xdg.empty()) {
        options.cacheDirectory = fs::path(xdg) / "huggingface" / "hub";
    } else {
        options.cacheDirectory = fs::path(environment("HOME")) / ".cache" / "huggingface" / "hub";
    }
    return options;
}

// The options may not come from fromEnvironment, so the trailing slashes are stripped again here.
HubClient::HubClient(HubOptions options) : m_options(std::move(options)) {
    while (!m_options.endpoint.empty() && m_options.endpoint.back() == '/')
        m_options.endpoint.pop_back();
    // Only https is accepted, unless isLoopbackHttpUrl accepts the address.
    if (m_options.endpoint.rfind("https://", 0) != 0 && !isLoopbackHttpUrl(m_options.endpoint))
        throw HubError("The model hub address must use https: " + m_options.endpoint);
}

// One file's transfer state, shared by the steps of fetchFiles.
class HubClient::Transfer {
public:
    // Members are built in declaration order: http, state, then reporter, which reports state. One
    // HttpClient serves every blob of a fetchFiles call, and cancel may be null.
    Transfer(const HubOptions& options, const std::function<void(const HubProgress&)>& progress,
             const std::atomic<bool>* cancel)
        : http(options.connectTimeoutSeconds, options.lowSpeedTimeoutSeconds,
               isLoopbackHttpUrl(options.endpoint)),
          reporter(progress, state), cancel(cancel) {}

    HttpClient http;
    HubProgress state;
    ProgressReporter reporter;
    const std::atomic<bool>* cancel;
};

fs::path HubClient::repositoryFolder(const std::string& repo) const {
    auto slash = repo.find('/');
    // "org/name" becomes "models--org--name". This relies on requireRepository having checked for
    // exactly one slash.
    return m_options.cacheDirectory / ("models--" + repo.substr(0, slash) + "--" + repo.substr(slash + 1));
}

std::string HubClient::unreachable(const std::string& transferError) const {
    return "Orlavine could not reach the model hub at " + hostOf(m_options.endpoint) + " (" + transferError +
           "). Check the network connection or proxy, then choose Try again. To download from a mirror, "
           "start Orlavine with HF_ENDPOINT set to the mirror's address.";
}

// attempt indexes retryDelays. With the default three delays, attempts 0, 1 and 2 wait 1 s, 4 s
// and 16 s, and attempt 3 returns false, which allows four requests in all. The wait runs in
// slices of at most 50 ms so that cancel takes effect quickly.
bool HubClient::waitBeforeRetry(size_t attempt, const std::atomic<bool>* cancel) const {
    if (attempt >= m_options.retryDelays.size())
        return false;
    const auto until = std::chrono::steady_clock::now() + m_options.retryDelays[attempt];
    while (std::chrono::steady_clock::now() < until) {
        if (cancel && *cancel)
            throw HubError("Download cancelled");
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
    }
    return true;
}

std::string HubClient::fetchJson(const std::string& url, const std::string& what,
                                 const std::atomic<bool>* cancel) {
    HttpClient http(m_options.connectTimeoutSeconds, m_options.lowSpeedTimeoutSeconds,
                    isLoopbackHttpUrl(m_options.endpoint));
    for (size_t attempt = 0;; ++attempt) {
        auto response = http.get(url, kMaxListingBytes);
        // An oversized answer is not retried, since the same limit would stop it again.
        if (response.tooLarge)
            throw HubError("The model hub sent more than " + std::to_string(kMaxListingBytes) +
                           " bytes for " + what);
        if (!response.transferError.empty()) {
            // Only a transfer reported as interrupted is retried. Any other transfer error is
            // turned into the unreachable advice at once.
            if (response.interrupted && waitBeforeRetry(attempt, cancel))
                continue;
            throw HubError(unreachable(response.transferError));
        }
        if (isPassingServerError(response.status) && waitBeforeRetry(attempt, cancel))
            continue;
        if (response.status != 200)
            throw HubError(failedStatus(what, response.status));
        return std::move(response.body);
    }
}

std::string HubClient::commitOfPrefix(const std::string& repo, const std::string& prefix,
                                      const std::atomic<bool>* cancel) {
    std::string found;
    for (int page = 0; page < kMaxCommitPages; ++page) {
        // Only the commit list of main is searched, so a prefix of a commit found only on another
        // branch throws below.
        auto url = m_options.endpoint + "/api/models/" + repo + "/commits/main?p=" + std::to_string(page);
        auto commits =
            nlohmann::json::parse(fetchJson(url, "the commit list of " + repo, cancel), nullptr, false);
        if (!commits.is_array())
            throw HubError("The model hub sent an unreadable commit list for " + repo);
        for (const auto& commit : commits) {
            auto id = commit.is_object() ? commit.value("id", std::string()) : std::string();
            // Entries that are not objects or have no full hash are skipped rather than rejected.
            if (!isCommitHash(id) || id.rfind(prefix, 0) != 0)
                continue;
            // The same id listed twice is allowed; two different ids sharing the prefix make it
            // ambiguous.
            if (!found.empty() && found != id)
                throw HubError("Two commits of " + repo + " begin with " + prefix);
            found = id;
        }
        // The search stops at the first page holding a match, after checking that whole page, or
        // at an empty page that marks the end of the list.
        if (commits.empty() || !found.empty())
            break;
    }
    if (found.empty())
        throw HubError("The model hub has no commit " + prefix + " of " + repo);
    return found;
}

HubClient::Revision HubClient::resolve(const std::string& repo, const std::string& revision,
                                       const std::atomic<bool>* cancel) {
    requireRepository(repo);
    requireRevision(revision);
    auto pinned = revision;
    // A short commit is looked up once; afterwards the full hash recorded for it is what is asked for.
    if (isCommitPrefix(revision)) {
        auto recorded = cachedCommit(repositoryFolder(repo), revision);
        pinned = recorded ? *recorded : commitOfPrefix(repo, revision, cancel);
    }
    // blobs=true is asked for because the loop below requires a size for every file and a SHA-256
    // or blob id.
    auto body = fetchJson(m_options.endpoint + "/api/models/" + repo + "/revision/" +
                              percentEncoded(pinned, false) + "?blobs=true",
                          repo + " at revision " + revision, cancel);
    // Parsing without exceptions yields a discarded value for bad JSON, which then fails
    // is_object.
    auto info = nlohmann::json::parse(body, nullptr, false);
    if (!info.is_object() || !info.contains("sha") || !info["sha"].is_string() ||
        !isCommitHash(info["sha"].get<std::string>()))
        throw HubError("The model hub sent an unreadable description of " + repo);
    Revision resolved;
    resolved.commit = info["sha"].get<std::string>();
    // A branch may resolve to any commit, but a full hash, including one found for a prefix, must
    // come back unchanged.
    if (isCommitHash(pinned) && resolved.commit != pinned)
        throw HubError("The model hub answered with commit " + resolved.commit + " of " + repo +
                       " where commit " + pinned + " was asked for");
    // A listing with no siblings resolves to a commit with no files.
    for (const auto& sibling : info.value("siblings", nlohmann::json::array())) {
        if (!sibling.is_object() || !sibling.contains("rfilename") || !sibling["rfilename"].is_string())
            throw HubError("The model hub sent an unreadable file list for " + repo);
        RemoteFile file;
        file.path = sibling["rfilename"].get<std::string>();
        if (!isSafeRelativePath(file.path))
            throw HubError("The model hub listed an unsafe file name in " + repo + ": " + file.path);
        auto size = sibling.find("size");
        // is_number_unsigned rejects negative, fractional and missing sizes alike.
        if (size == sibling.end() || !size->is_number_unsigned())
            throw HubError("The model hub listed " + file.path + " in " + repo + " without its size");
        file.size = size->get<uint64_t>();
        file.blobId = lowerCase(sibling.value("blobId", std::string()));
        // A file with an "lfs" object must carry a 64-digit SHA-256 whose LFS size equals the
        // listed size. Any other file needs a 40-digit blob id.
        if (auto lfs = sibling.find("lfs"); lfs != sibling.end() && lfs->is_object()) {
            file.sha256 = lowerCase(lfs->value("sha256", std::string()));
            auto lfsSize = lfs->find("size");
            if (!isSha256(file.sha256) || lfsSize == lfs->end() || !lfsSize->is_number_unsigned() ||
                lfsSize->get<uint64_t>() != file.size)
                throw HubError("The model hub listed " + file.path + " in " + repo +
                               " without a usable SHA-256 and size");
        } else if (!isCommitHash(file.blobId)) {
            throw HubError("The model hub listed " + file.path + " in " + repo + " without its git blob id");
        }
        resolved.files.push_back(std::move(file));
    }
    return resolved;
}

std::optional<fs::path> HubClient::cachedSnapshot(const std::string& repo, const std::string& revision,
                                                  const std::vector<std::string>& files) const {
    requireRepository(repo);
    requireRevision(revision);
    auto folder = repositoryFolder(repo);
    // For a branch this trusts the recorded ref without asking the hub, so a newer commit on the
    // branch is not noticed here.
    auto commit = cachedCommit(folder, revision);
    if (!commit)
        return std::nullopt;
    auto snapshot = folder / "snapshots" / *commit;
    std::error_code error;
    if (!fs::is_directory(snapshot, error))
        return std::nullopt;
    for (const auto& file : files) {
        // A bad name makes the cache miss rather than throw; resolve and fetchFiles then report
        // it.
        if (!isSafeRelativePath(file))
            return std::nullopt;
        auto blob = linkedBlob(snapshot / file, folder / "blobs");
        // matchesItsName hashes the whole blob, so this costs a full read of every named file.
        if (!blob || !matchesItsName(*blob))
            return std::nullopt;
    }
    return snapshot;
}

fs::path HubClient::download(const std::string& repo, const std::string& revision,
                             const std::vector<std::string>& files,
                             const std::function<void(const HubProgress&)>& progress,
                             const std::atomic<bool>* cancel) {
    // With no files named, the shortcut is skipped because cachedSnapshot would accept an empty
    // folder, so downloading all files always consults the hub.
    if (!files.empty()) {
        if (auto cached = cachedSnapshot(repo, revision, files)) {
            if (progress)
                progress(
                    HubProgress{static_cast<int>(files.size()), static_cast<int>(files.size()), 0, 0, {}});
            return *cached;
        }
    }
    auto resolved = resolve(repo, revision, cancel);
    try {
        return fetchFiles(repo, revision, resolved, files, progress, cancel);
    } catch (const fs::filesystem_error& error) {
        throw HubError(std::string("Cannot write the model cache: ") + error.what());
    }
}

fs::path HubClient::refetch(const std::string& repo, const std::string& revision,
                            const std::vector<std::string>& files,
                            const std::function<void(const HubProgress&)>& progress,
                            const std::atomic<bool>* cancel) {
    // discardSnapshot needs the fresh listing to tell which blobs to keep, so resolve runs first.
    auto resolved = resolve(repo, revision, cancel);
    try {
        discardSnapshot(repo, revision, resolved);
        return fetchFiles(repo, revision, resolved, files, progress, cancel);
    } catch (const fs::filesystem_error& error) {
        throw HubError(std::string("Cannot write the model cache: ") + error.what());
    }
}

void HubClient::discardSnapshot(const std::string& repo, const std::string& revision,
                                const Revision& resolved) {
    auto folder = repositoryFolder(repo);
    auto blobs = folder / "blobs";
    // Both the resolved commit's snapshot and any older one named by refs are cleared.
    std::vector<fs::path> snapshots{folder / "snapshots" / resolved.commit};
    // The cache may still name an older commit for the revision: that is the snapshot that was loaded.
    if (auto cached = cachedCommit(folder, revision); cached && *cached != resolved.commit)
        snapshots.push_back(folder / "snapshots" / *cached);
    for (const auto& snapshot : snapshots) {
        std::error_code error;
        if (!fs::is_directory(snapshot, error))
            continue;
        // The iterator throws filesystem_error when a folder cannot be read, and refetch turns
        // that into HubError.
        for (auto it = fs::recursive_directory_iterator(snapshot); it != fs::recursive_directory_iterator();
             ++it) {
            // Only the cache's own blobs, whatever a link says.
            auto blob = linkedBlob(it->path(), blobs);
            if (!blob)
                continue;
            // The listing names files with forward slashes, so the path is made relative and
            // generic, such as "sub/a.bin".
            auto name = it->path().lexically_relative(snapshot).generic_string();
            auto remote = std::find_if(resolved.files.begin(), resolved.files.end(),
                                       [&](const RemoteFile& file) { return file.path == name; });
            // A blob is kept only if it is named by the listed digest and its contents still
            // match. A link to a blob with another name fails even when the blob itself is sound.
            bool verified = remote != resolved.files.end() && blob->filename() == remote->digest() &&
                            matchesDigest(*blob, remote->size, remote->sha256, remote->blobId);
            if (!verified)
                fs::remove(*blob);
        }
        // remove_all deletes the links, not the blobs they point at. The refs file stays in place.
        fs::remove_all(snapshot);
    }
}

fs::path HubClient::fetchFiles(const std::string& repo, const std::string& revision, const Revision& resolved,
                               const std::vector<std::string>& files,
                               const std::function<void(const HubProgress&)>& progress,
                               const std::atomic<bool>* cancel) {
    // No names means every listed file. A name given twice is listed twice, and its second pass
    // finds the link already in place.
    std::vector<RemoteFile> wanted = files.empty() ? resolved.files : std::vector<RemoteFile>{};
    for (const auto& name : files) {
        auto found = std::find_if(resolved.files.begin(), resolved.files.end(),
                                  [&](const RemoteFile& file) { return file.path == name; });
        if (found == resolved.files.end())
            throw HubError(repo + " has no file " + name + " at revision " + revision);
        wanted.push_back(*found);
    }

    auto folder = repositoryFolder(repo);
    auto snapshot = folder / "snapshots" / resolved.commit;
    fs::create_directories(folder / "blobs");
    fs::create_directories(snapshot);
    // The ref is written before any download, so it names the commit even if a download then
    // fails. For a short commit, this records the full hash that resolve looks up next time.
    if (!isCommitHash(revision))
        writeFileAtomically(folder / "refs" / revision, resolved.commit);

    Transfer transfer(m_options, progress, cancel);
    transfer.state.filesTotal = static_cast<int>(wanted.size());
    for (const auto& file : wanted)
        transfer.state.bytesTotal += file.size;
    // The forced first report gives the totals before any byte arrives.
    transfer.reporter.report(true);

    for (const auto& file : wanted) {
        if (cancel && *cancel)
            throw HubError("Download cancelled");
        transfer.state.currentFile = file.path;
        // Setting bytesCompleted to bytesBefore plus the file's size afterwards corrects any
        // drift, whether the file was skipped, resumed or restarted.
        const uint64_t bytesBefore = transfer.state.bytesCompleted;
        auto link = snapshot / file.path;
        auto linked = linkedBlob(link, folder / "blobs");
        // The link is reused only when it points at the blob named by the file's digest and that
        // blob still checks out. Otherwise fetchBlob supplies the blob, possibly one already
        // downloaded, and the link is replaced.
        if (!linked || linked->filename() != file.digest() ||
            !matchesDigest(*linked, file.size, file.sha256, file.blobId))
            linkIntoSnapshot(fetchBlob(repo, resolved.commit, file, transfer), link);
        transfer.state.bytesCompleted = bytesBefore + file.size;
        ++transfer.state.filesCompleted;
        transfer.reporter.report(true);
    }
    return snapshot;
}

void HubClient::checkFileMetadata(const std::string& url, const std::string& repo, const std::string& commit,
                                  const RemoteFile& file, const std::atomic<bool>* cancel) {
    HttpClient http(m_options.connectTimeoutSeconds, m_options.lowSpeedTimeoutSeconds,
                    isLoopbackHttpUrl(m_options.endpoint));
    // Unlike fetchJson, an interrupted HEAD request is not retried; only 5xx and 429 answers are.
    for (size_t attempt = 0;; ++attempt) {
        auto metadata = http.head(url);
        if (!metadata.transferError.empty())
            throw HubError(unreachable(metadata.transferError));
        if (isPassingServerError(metadata.status) && waitBeforeRetry(attempt, cancel))
            continue;
        // Statuses below 400 are accepted here, and only the headers below are checked.
        if (metadata.status >= 400)
            throw HubError(failedStatus(file.path + " in " + repo, metadata.status));
        auto served = metadata.header("x-repo-commit");
        // An empty header is accepted, while a different commit is refused.
        if (!served.empty() && served != commit)
            throw HubError("The model hub served " + file.path + " of " + repo + " from commit " + served +
                           " where commit " + commit + " was asked for");
        // A mirror may leave the linked headers out; the listing is what the file is checked against.
        auto linkedEtag = lowerCase(normalisedEtag(metadata.header("x-linked-etag")));
        // The ETag is compared only for LFS files, whose digest is a SHA-256.
        if (!file.sha256.empty() && !linkedEtag.empty() && linkedEtag != file.sha256)
            throw HubError("The model hub sent two checksums for " + file.path);
        auto linkedSize = metadata.header("x-linked-size");
        // The size header is compared as decimal text with the listed size.
        if (!linkedSize.empty() && linkedSize != std::to_string(file.size))
            throw HubError("The model hub sent two sizes for " + file.path);
        return;
    }
}

fs::path HubClient::fetchBlob(const std::string& repo, const std::string& commit, const RemoteFile& file,
                              Transfer& transfer) {
    // Only the file path keeps its slashes, giving for example
    // <endpoint>/org/name/resolve/<commit>/sub/a%20b.bin.
    auto url = m_options.endpoint + "/" + repo + "/resolve/" + commit + "/" + percentEncoded(file.path, true);
    // The headers are checked before the cache is consulted, so each fetch makes one HEAD request
    // even when the blob is already present.
    checkFileMetadata(url, repo, commit, file, transfer.cancel);
    auto folder = repositoryFolder(repo);
    auto blob = folder / "blobs" / file.digest();
    // The blob is checked without the lock first, so a blob already complete is returned without
    // waiting on another process.
    if (matchesDigest(blob, file.size, file.sha256, file.blobId))
        return blob;
    FileLock lock(m_options.cacheDirectory / ".locks" / folder.filename() / (file.digest() + ".lock"),
                  transfer.cancel);
    // Checked again under the lock, because another process holding it may have just finished this
    // same blob.
    if (matchesDigest(blob, file.size, file.sha256, file.blobId))
        return blob;
    auto partial = blob;
    partial += ".incomplete";
    // Any ".incomplete" file left by an earlier run is resumed rather than started over.
    downloadInto(partial, url, file, transfer);
    std::error_code error;
    // The size is tested before the digest so that a short or long file is discarded without being
    // hashed.
    if (fileSize(partial) != file.size) {
        fs::remove(partial, error);
        throw HubError("The download of " + file.path + " has the wrong size");
    }
    if (!matchesDigest(partial, file.size, file.sha256, file.blobId)) {
        fs::remove(partial, error);
        throw HubError("The download of " + file.path + " is corrupt: it does not match its " +
                       (file.sha256.empty() ? "git blob id " + file.blobId : "SHA-256 " + file.sha256));
    }
    // The rename happens while the lock is held, so other processes see either no blob or the
    // whole verified one.
    fs::rename(partial, blob);
    return blob;
}

void HubClient::downloadInto(const fs::path& partial, const std::string& url, const RemoteFile& file,
                             Transfer& transfer) {
    auto& state = transfer.state;
    const uint64_t bytesBefore = state.bytesCompleted;
    std::error_code error;
    for (size_t attempt = 0;; ++attempt) {
        // Each attempt resumes from whatever the previous attempts wrote.
        uint64_t offset = fileSize(partial);
        // A complete partial needs no request. A zero-size file is excluded so that its empty file
        // still gets created below.
        if (offset >= file.size && file.size > 0)
            return;
        std::FILE* out = nullptr;
        bool opened = false;
        uint64_t written = 0;
        auto sink = [&](long status, const char* data, size_t size) {
            if (!opened) {
                // A server that ignores the Range request sends the whole file again.
                opened = true;
                // Only 206 Partial Content appends. Any other status rewrites the file from the
                // start: with offset 1000 and a 200 answer, the file is truncated, written starts
                // at 0 and progress drops back to bytesBefore.
                written = status == 206 ? offset : 0;
                out = std::fopen(partial.c_str(), status == 206 ? "ab" : "wb");
                if (!out)
                    throw HubError("Cannot write " + partial.string());
                state.bytesCompleted = bytesBefore + written;
            }
            written += size;
            // Counting before writing stops a server that sends more than the listed size before
            // the excess reaches the file.
            if (written > file.size)
                throw HubError("The model hub sent more of " + file.path + " than its listed size");
            if (std::fwrite(data, 1, size, out) != size)
                throw HubError("Cannot write " + partial.string());
            state.bytesCompleted += size;
            // Unforced, so progress is reported at most every 100 ms while bytes arrive.
            transfer.reporter.report(false);
        };
        auto response = transfer.http.download(url, offset, sink, transfer.cancel);
        // The file is closed before the outcome is checked, so the retry pass reads its true size.
        if (out)
            std::fclose(out);
        if (response.cancelled)
            throw HubError("Download cancelled");
        // A range past the end means the partial cannot be resumed, so it is deleted and the next
        // pass starts from 0 without waiting.
        if (response.status == 416 && offset > 0) {
            fs::remove(partial, error);
            continue;
        }
        const bool failed = !response.transferError.empty() || response.status >= 400;
        // Only interrupted transfers and server errors are retried, each after its delay; other
        // failures throw below.
        if (failed && (response.interrupted || isPassingServerError(response.status)) &&
            waitBeforeRetry(attempt, transfer.cancel))
            continue;
        if (!response.transferError.empty())
            throw HubError("The download of " + file.path + " failed: " + response.transferError);
        if (response.status >= 400)
            throw HubError(failedStatus(file.path, response.status));
        // An empty body never reaches the sink, so the empty file is created here for fetchBlob,
        // whose digest check needs a regular file.
        if (!opened && offset == 0)
            std::fclose(std::fopen(partial.c_str(), "wb"));
        return;
    }
}

} // namespace hub
