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
#include <unistd.h>

namespace fs = std::filesystem;

namespace hub {

namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool isCommitHash(const std::string& revision) {
    static const std::regex pattern("[0-9a-f]{40}");
    return std::regex_match(revision, pattern);
}

bool isLoopbackHttp(const std::string& endpoint) {
    static const std::regex pattern(R"(http://(127\.0\.0\.1|localhost|\[::1\])(:[0-9]+)?(/.*)?)");
    return std::regex_match(endpoint, pattern);
}

// A relative path of plain names: nothing that could leave the snapshot folder.
bool isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos ||
        path.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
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
    static const std::regex pattern(R"([A-Za-z0-9][A-Za-z0-9._-]*/[A-Za-z0-9][A-Za-z0-9._-]*)");
    if (!std::regex_match(repo, pattern))
        throw HubError("Invalid repository name: " + repo);
}

void requireRevision(const std::string& revision) {
    static const std::regex pattern(R"([A-Za-z0-9._/-]+)");
    if (!std::regex_match(revision, pattern) || !isSafeRelativePath(revision))
        throw HubError("Invalid revision: " + revision);
}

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
    if (etag.rfind("W/", 0) == 0)
        etag = etag.substr(2);
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        etag = etag.substr(1, etag.size() - 2);
    return etag;
}

// A name beside path that no other thread or process writing the same cache uses.
fs::path temporaryBeside(const fs::path& path) {
    static std::atomic<unsigned> counter = 0;
    auto temporary = path;
    temporary += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    return temporary;
}

void writeFileAtomically(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    auto temporary = temporaryBeside(path);
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << contents;
        if (!file)
            throw HubError("Cannot write " + path.string());
    }
    fs::rename(temporary, path);
}

void linkIntoSnapshot(const fs::path& blob, const fs::path& link) {
    fs::create_directories(link.parent_path());
    auto temporary = temporaryBeside(link);
    fs::create_symlink(fs::relative(blob, link.parent_path()), temporary);
    fs::rename(temporary, link);
}

uint64_t fileSize(const fs::path& path) {
    std::error_code error;
    auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// Reports at most every 100 ms, and always at file boundaries.
class ProgressReporter {
public:
    ProgressReporter(const std::function<void(const HubProgress&)>& callback, HubProgress& state)
        : m_callback(callback), m_state(state) {}

    void report(bool force) {
        auto now = std::chrono::steady_clock::now();
        if (!m_callback || (!force && now - m_last < std::chrono::milliseconds(100)))
            return;
        m_last = now;
        m_callback(m_state);
    }

private:
    const std::function<void(const HubProgress&)>& m_callback;
    HubProgress& m_state;
    std::chrono::steady_clock::time_point m_last;
};

// The commit the cache holds for a revision: the revision itself when it is one, else what its ref names.
std::optional<std::string> cachedCommit(const fs::path& repositoryFolder, const std::string& revision) {
    if (isCommitHash(revision))
        return revision;
    std::string commit;
    std::ifstream ref(repositoryFolder / "refs" / revision);
    if (!(ref >> commit) || !isCommitHash(commit))
        return std::nullopt;
    return commit;
}

constexpr int kAttempts = 3;

} // namespace

HubOptions HubOptions::fromEnvironment() {
    HubOptions options;
    options.endpoint = environment("HF_ENDPOINT");
    if (options.endpoint.empty())
        options.endpoint = "https://huggingface.co";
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

HubClient::HubClient(HubOptions options) : m_options(std::move(options)) {
    while (!m_options.endpoint.empty() && m_options.endpoint.back() == '/')
        m_options.endpoint.pop_back();
    if (m_options.endpoint.rfind("https://", 0) != 0 && !isLoopbackHttp(m_options.endpoint))
        throw HubError("The model hub address must use https: " + m_options.endpoint);
}

fs::path HubClient::repositoryFolder(const std::string& repo) const {
    auto slash = repo.find('/');
    return m_options.cacheDirectory / ("models--" + repo.substr(0, slash) + "--" + repo.substr(slash + 1));
}

HubClient::Revision HubClient::resolve(const std::string& repo, const std::string& revision) {
    requireRepository(repo);
    requireRevision(revision);
    HttpClient http(m_options.connectTimeoutSeconds, m_options.lowSpeedTimeoutSeconds,
                    isLoopbackHttp(m_options.endpoint));
    auto response = http.get(m_options.endpoint + "/api/models/" + repo + "/revision/" +
                             percentEncoded(revision, false) + "?blobs=true");
    if (!response.transferError.empty())
        throw HubError("Cannot reach the model hub for " + repo + ": " + response.transferError);
    if (response.status != 200)
        throw HubError("The model hub has no " + repo + " at revision " + revision + " (HTTP " +
                       std::to_string(response.status) + ")");
    auto info = nlohmann::json::parse(response.body, nullptr, false);
    if (!info.is_object() || !info.contains("sha") || !info["sha"].is_string() ||
        !isCommitHash(info["sha"].get<std::string>()))
        throw HubError("The model hub sent an unreadable description of " + repo);
    Revision resolved;
    resolved.commit = info["sha"].get<std::string>();
    for (const auto& sibling : info.value("siblings", nlohmann::json::array())) {
        if (!sibling.is_object() || !sibling.contains("rfilename") || !sibling["rfilename"].is_string())
            throw HubError("The model hub sent an unreadable file list for " + repo);
        RemoteFile file;
        file.path = sibling["rfilename"].get<std::string>();
        if (!isSafeRelativePath(file.path))
            throw HubError("The model hub listed an unsafe file name in " + repo + ": " + file.path);
        if (sibling.contains("size") && sibling["size"].is_number_unsigned())
            file.size = sibling["size"].get<uint64_t>();
        if (auto lfs = sibling.find("lfs"); lfs != sibling.end() && lfs->is_object()) {
            file.sha256 = lfs->value("sha256", std::string());
            if (lfs->contains("size") && (*lfs)["size"].is_number_unsigned())
                file.size = (*lfs)["size"].get<uint64_t>();
        }
        resolved.files.push_back(std::move(file));
    }
    return resolved;
}

std::vector<std::string> HubClient::listFiles(const std::string& repo, const std::string& revision) {
    std::vector<std::string> names;
    for (const auto& file : resolve(repo, revision).files)
        names.push_back(file.path);
    return names;
}

std::optional<fs::path> HubClient::cachedSnapshot(const std::string& repo, const std::string& revision,
                                                  const std::vector<std::string>& files) const {
    requireRepository(repo);
    requireRevision(revision);
    auto folder = repositoryFolder(repo);
    auto commit = cachedCommit(folder, revision);
    if (!commit)
        return std::nullopt;
    auto snapshot = folder / "snapshots" / *commit;
    std::error_code error;
    if (!fs::is_directory(snapshot, error))
        return std::nullopt;
    for (const auto& file : files) {
        if (!isSafeRelativePath(file) || !fs::is_regular_file(snapshot / file, error))
            return std::nullopt;
    }
    return snapshot;
}

fs::path HubClient::download(const std::string& repo, const std::string& revision,
                             const std::vector<std::string>& files,
                             const std::function<void(const HubProgress&)>& progress,
                             const std::atomic<bool>* cancel) {
    if (!files.empty()) {
        if (auto cached = cachedSnapshot(repo, revision, files)) {
            if (progress)
                progress(
                    HubProgress{static_cast<int>(files.size()), static_cast<int>(files.size()), 0, 0, {}});
            return *cached;
        }
    }
    auto resolved = resolve(repo, revision);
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
    auto resolved = resolve(repo, revision);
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
    std::vector<fs::path> snapshots{folder / "snapshots" / resolved.commit};
    // The cache may still name an older commit for the revision: that is the snapshot that was loaded.
    if (auto cached = cachedCommit(folder, revision); cached && *cached != resolved.commit)
        snapshots.push_back(folder / "snapshots" / *cached);
    for (const auto& snapshot : snapshots) {
        std::error_code error;
        if (!fs::is_directory(snapshot, error))
            continue;
        for (auto it = fs::recursive_directory_iterator(snapshot); it != fs::recursive_directory_iterator();
             ++it) {
            if (!it->is_symlink())
                continue;
            auto blob = (it->path().parent_path() / fs::read_symlink(it->path())).lexically_normal();
            // Only the cache's own blobs, whatever a link says.
            if (blob.parent_path() != blobs)
                continue;
            auto name = it->path().lexically_relative(snapshot).generic_string();
            auto remote = std::find_if(resolved.files.begin(), resolved.files.end(),
                                       [&](const RemoteFile& file) { return file.path == name; });
            bool verified = remote != resolved.files.end() && !remote->sha256.empty() &&
                            blob.filename() == lowerCase(remote->sha256) &&
                            fs::is_regular_file(blob, error) && fileSize(blob) == remote->size &&
                            sha256OfFile(blob) == lowerCase(remote->sha256);
            if (!verified)
                fs::remove(blob);
        }
        fs::remove_all(snapshot);
    }
}

fs::path HubClient::fetchFiles(const std::string& repo, const std::string& revision, const Revision& resolved,
                               const std::vector<std::string>& files,
                               const std::function<void(const HubProgress&)>& progress,
                               const std::atomic<bool>* cancel) {
    std::vector<RemoteFile> wanted;
    if (files.empty()) {
        wanted = resolved.files;
    } else {
        for (const auto& name : files) {
            auto found = std::find_if(resolved.files.begin(), resolved.files.end(),
                                      [&](const RemoteFile& file) { return file.path == name; });
            if (found == resolved.files.end())
                throw HubError(repo + " has no file " + name + " at revision " + revision);
            wanted.push_back(*found);
        }
    }

    auto folder = repositoryFolder(repo);
    auto snapshot = folder / "snapshots" / resolved.commit;
    fs::create_directories(folder / "blobs");
    fs::create_directories(snapshot);
    if (!isCommitHash(revision))
        writeFileAtomically(folder / "refs" / revision, resolved.commit);

    HubProgress state;
    state.filesTotal = static_cast<int>(wanted.size());
    for (const auto& file : wanted)
        state.bytesTotal += file.size;
    ProgressReporter reporter(progress, state);
    reporter.report(true);

    HttpClient http(m_options.connectTimeoutSeconds, m_options.lowSpeedTimeoutSeconds,
                    isLoopbackHttp(m_options.endpoint));
    for (const auto& file : wanted) {
        if (cancel && *cancel)
            throw HubError("Download cancelled");
        state.currentFile = file.path;
        auto link = snapshot / file.path;
        std::error_code error;
        if (fs::is_regular_file(link, error)) {
            state.bytesCompleted += file.size;
            ++state.filesCompleted;
            reporter.report(true);
            continue;
        }
        auto url = m_options.endpoint + "/" + repo + "/resolve/" + resolved.commit + "/" +
                   percentEncoded(file.path, true);
        auto metadata = http.head(url);
        if (!metadata.transferError.empty())
            throw HubError("Cannot reach the model hub for " + file.path + ": " + metadata.transferError);
        if (metadata.status >= 400)
            throw HubError("The model hub has no " + file.path + " in " + repo + " (HTTP " +
                           std::to_string(metadata.status) + ")");
        auto commit = metadata.header("x-repo-commit");
        if (!commit.empty() && commit != resolved.commit)
            throw HubError("The model hub changed " + repo + " during the download of " + file.path);
        auto linkedEtag = lowerCase(normalisedEtag(metadata.header("x-linked-etag")));
        // Large files are stored under their sha256: the listing's, which the hub repeats as the linked
        // ETag; a mirror may send neither header nor anything else to check the content against.
        auto expectedSha256 = file.sha256.empty() ? linkedEtag : lowerCase(file.sha256);
        if (!file.sha256.empty() && !linkedEtag.empty() && linkedEtag != expectedSha256)
            throw HubError("The model hub sent two checksums for " + file.path);
        auto etag = !expectedSha256.empty() ? expectedSha256 : normalisedEtag(metadata.header("etag"));
        static const std::regex safeEtag("[A-Za-z0-9._-]+");
        if (!std::regex_match(etag, safeEtag) || etag.find("..") != std::string::npos)
            throw HubError("The model hub sent no usable ETag for " + file.path);
        const bool isLargeFile = !expectedSha256.empty();
        uint64_t expectedSize = file.size;
        if (auto linkedSize = metadata.header("x-linked-size"); !linkedSize.empty())
            expectedSize = std::strtoull(linkedSize.c_str(), nullptr, 10);

        auto blob = folder / "blobs" / etag;
        const uint64_t bytesBefore = state.bytesCompleted;
        if (!fs::is_regular_file(blob, error)) {
            FileLock lock(m_options.cacheDirectory / ".locks" / folder.filename() / (etag + ".lock"), cancel);
            if (!fs::is_regular_file(blob, error)) {
                auto partial = blob;
                partial += ".incomplete";
                for (int attempt = 1;; ++attempt) {
                    uint64_t offset = fileSize(partial);
                    if (expectedSize > 0 && offset >= expectedSize)
                        break;
                    std::FILE* out = nullptr;
                    long openedFor = 0;
                    auto sink = [&](long status, const char* data, size_t size) {
                        if (!out) {
                            // A server that ignores the Range request sends the whole file again.
                            openedFor = status;
                            out = std::fopen(partial.c_str(), status == 206 ? "ab" : "wb");
                            if (!out)
                                throw HubError("Cannot write " + partial.string());
                            state.bytesCompleted = bytesBefore + (status == 206 ? offset : 0);
                        }
                        if (std::fwrite(data, 1, size, out) != size)
                            throw HubError("Cannot write " + partial.string());
                        state.bytesCompleted += size;
                        reporter.report(false);
                    };
                    auto response = http.download(url, offset, sink, cancel);
                    if (out)
                        std::fclose(out);
                    if (response.cancelled)
                        throw HubError("Download cancelled");
                    if (response.status == 416 && offset > 0) {
                        fs::remove(partial, error);
                        continue;
                    }
                    if (response.transferError.empty() && response.status >= 400)
                        throw HubError("The model hub refused " + file.path + " (HTTP " +
                                       std::to_string(response.status) + ")");
                    if (response.transferError.empty() && openedFor == 0 && offset == 0)
                        std::fclose(std::fopen(partial.c_str(), "wb"));
                    if (response.transferError.empty())
                        break;
                    if (!response.interrupted || attempt == kAttempts)
                        throw HubError("The download of " + file.path + " failed: " + response.transferError);
                }
                if (expectedSize > 0 && fileSize(partial) != expectedSize) {
                    fs::remove(partial, error);
                    throw HubError("The download of " + file.path + " has the wrong size");
                }
                if (isLargeFile) {
                    auto actual = sha256OfFile(partial);
                    if (actual != etag) {
                        fs::remove(partial, error);
                        throw HubError("The download of " + file.path + " is corrupt: its SHA-256 is " +
                                       actual + ", expected " + etag);
                    }
                }
                fs::rename(partial, blob);
            }
        }
        linkIntoSnapshot(blob, link);
        state.bytesCompleted = bytesBefore + file.size;
        ++state.filesCompleted;
        reporter.report(true);
    }
    return snapshot;
}

} // namespace hub
