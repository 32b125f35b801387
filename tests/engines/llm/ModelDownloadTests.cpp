/*
 * Tests llm::downloadModel against a HubClient whose endpoint is on the local machine. Malformed
 * repository ids must throw InvalidRepositoryError with the id intact. An unreachable hub must
 * throw a HubError whose message names the failure and the host, and says how to retry or use
 * another endpoint.
 */
#include "llm/ModelDownload.h"
#include "llm/ModelError.h"

#include <gtest/gtest.h>
#include <hub/HubClient.h>
#include <unistd.h>

namespace {

TEST(ModelDownload, RejectsIdsThatAreNotNamespaceAndName) {
    hub::HubOptions options;
    options.endpoint = "http://127.0.0.1:9";
    options.cacheDirectory = std::filesystem::temp_directory_path() / "llm-model-download-test";
    hub::HubClient client(options);
    for (const char* id : {"", "name-only", "/name", "org/", "org/name/extra", "../name"}) {
        try {
            llm::downloadModel(client, {id, "main"}, {});
            // Reached only if downloadModel returned for a malformed id.
            ADD_FAILURE() << id;
        } catch (const llm::InvalidRepositoryError& error) {
            EXPECT_EQ(error.id(), id);
        }
    }
}

// Offline, the failure says in plain words what failed, which host was tried and how to retry or use a
// mirror.
TEST(ModelDownload, AnUnreachableHubIsExplainedInPlainWords) {
    hub::HubOptions options;
    options.endpoint = "http://127.0.0.1:9";
    options.cacheDirectory =
        std::filesystem::temp_directory_path() / ("llm-model-offline-test-" + std::to_string(::getpid()));
    hub::HubClient client(options);
    try {
        llm::downloadModel(client, {"org/name", "main"}, {});
        FAIL() << "expected a HubError";
    } catch (const hub::HubError& error) {
        const std::string text = error.what();
        // rfind from position 0 can only match at the start, so this checks that the message
        // begins with this sentence, with host and port taken from the endpoint.
        EXPECT_EQ(
            text.rfind("The language model could not be downloaded. Orlavine could not reach the model hub "
                       "at 127.0.0.1:9 (",
                       0),
            0u)
            << text;
        EXPECT_NE(text.find("Try again"), std::string::npos) << text;
        EXPECT_NE(text.find("HF_ENDPOINT"), std::string::npos) << text;
    }
    std::filesystem::remove_all(options.cacheDirectory);
}

} // namespace
