#include "llm/ModelDownload.h"
#include "llm/ModelError.h"

#include <gtest/gtest.h>
#include <hub/HubClient.h>

namespace {

TEST(ModelDownload, RejectsIdsThatAreNotNamespaceAndName) {
    hub::HubOptions options;
    options.endpoint = "http://127.0.0.1:9";
    options.cacheDirectory = std::filesystem::temp_directory_path() / "llm-model-download-test";
    hub::HubClient client(options);
    for (const char* id : {"", "name-only", "/name", "org/", "org/name/extra", "../name"}) {
        try {
            llm::downloadModel(client, {id, "main"}, {});
            ADD_FAILURE() << id;
        } catch (const llm::InvalidRepositoryError& error) {
            EXPECT_EQ(error.id(), id);
        }
    }
}

} // namespace
