/*
 * Hashes a file in 1 MiB reads, after an optional prefix, and writes the digest as lower-case hex.
 * It gives SHA-256 for plain checksums and SHA-1 over a git-style blob header for git blob ids.
 * Both public functions share this one reader, so both raise the same HubError for an unreadable
 * file.
 */
#include "hub/Sha256.h"

#include "hub/HubClient.h"

#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <vector>

namespace hub {

namespace {

// The digest of `prefix` followed by the file's contents, in lower-case hex.
std::string digestOfFile(const std::filesystem::path& path, const EVP_MD* algorithm,
                         const std::string& prefix) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw HubError("Cannot read " + path.string());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1)
        throw HubError("Cannot compute a file digest");
    EVP_DigestUpdate(context.get(), prefix.data(), prefix.size());
    std::vector<char> buffer(1 << 20);
    // A last partial read sets eof and fail but still leaves gcount bytes, and those are hashed
    // before the loop ends.
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (file.gcount() > 0)
            EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(file.gcount()));
    }
    // Only bad() marks a real read error; eof and fail are the normal way the loop ends.
    if (file.bad())
        throw HubError("Cannot read " + path.string());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static const char* hex = "0123456789abcdef";
    std::string text;
    // Each byte gives its high nibble first, so 0x3a becomes "3a"; SHA-256 yields 64 characters
    // and SHA-1 yields 40.
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

} // namespace

std::string sha256OfFile(const std::filesystem::path& path) {
    return digestOfFile(path, EVP_sha256(), {});
}

std::string gitBlobIdOfFile(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        throw HubError("Cannot read " + path.string());
    // An 11-byte file is hashed after "blob 11" and one nul byte; the nul is appended on its own
    // because a literal would end at it.
    return digestOfFile(path, EVP_sha1(), "blob " + std::to_string(size) + std::string(1, '\0'));
}

} // namespace hub
