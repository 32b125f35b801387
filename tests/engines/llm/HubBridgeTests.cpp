/*
 * Checks that HubBridge::download throws InvalidRepositoryError, carrying the rejected id
 * unchanged, for each id that is not exactly a namespace and a name joined by one slash.
 */
#include "llm/HubBridge.h"

#include "llm/ModelError.h"

#include <gtest/gtest.h>

namespace {

TEST(HubBridge, RejectsIdsThatAreNotNamespaceAndName) {
    hub::HubOptions options;
    options.endpoint = "http://127.0.0.1:9";
    options.cacheDirectory = std::filesystem::temp_directory_path() / "llm-hub-bridge-test";
    hub::HubClient client(options);
    llm::HubBridge bridge(client);
    for (const char* id : {"", "name-only", "/name", "org/", "org/name/extra", "../name"}) {
        try {
            bridge.download(id, "main", {"config.json"}, {});
            // Reached only when download returned normally, which means the malformed id was
            // accepted.
            ADD_FAILURE() << id;
        } catch (const llm::InvalidRepositoryError& error) {
            EXPECT_EQ(error.id(), id);
        }
    }
}

} // namespace
