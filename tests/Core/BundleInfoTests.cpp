/*
 * Checks that BundleInfo reads string keys from a JSON file at a given path and falls back to
 * fixed defaults when the file is missing, unparsable, or holds values that are not strings. Each
 * parameterised case writes its bytes into a scratch directory, builds a BundleInfo on that path
 * and compares three accessors with the expected row. Separate tests cover the defaults for a
 * missing file, rereading after the file changes, the built file beside the test binary, and the
 * test-mode check driven by an environment variable.
 */
#include "Core/BundleInfo.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

// One table row: the raw file bytes and the three values the accessors must return, with name used
// as the generated test's suffix.
struct BundleCase {
    const char* name;
    QByteArray fileContents;
    QString displayName;
    QString channel;
    QString version;
};

class BundleInfoFallbacks : public ::testing::TestWithParam<BundleCase> {};

TEST_P(BundleInfoFallbacks, ReadsKeysOrFallsBack) {
    ScratchDirectory directory;
    auto path = directory.file("bundle-info.json");
    writeFile(path, GetParam().fileContents);
    BundleInfo bundle(path);
    EXPECT_EQ(bundle.displayName(), GetParam().displayName);
    EXPECT_EQ(bundle.releaseChannel(), GetParam().channel);
    EXPECT_EQ(bundle.shortVersion(), GetParam().version);
}

// Only a missing key, a value that is not a string, or an unparsable file brings the fallback; an
// empty string is kept as a real value, and the channel is compared case-sensitively, so "Local"
// is returned as written.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleInfoFallbacks,
    ::testing::Values(
        BundleCase{
            "complete",
            R"({"CFBundleName":"Dictate","OrlavineChannel":"beta","CFBundleShortVersionString":"1.4"})",
            "Dictate", "beta", "1.4"},
        BundleCase{"empty_object", "{}", "Orlavine", "local", "?"},
        BundleCase{"not_strings",
                   R"({"CFBundleName":7,"OrlavineChannel":true,"CFBundleShortVersionString":[]})", "Orlavine",
                   "local", "?"},
        BundleCase{"garbage", "\x01\x02not json", "Orlavine", "local", "?"},
        BundleCase{"different_case_channel", R"({"OrlavineChannel":"Local"})", "Orlavine", "Local", "?"},
        BundleCase{"empty_strings_are_values", R"({"CFBundleName":"","OrlavineChannel":""})", "", "", "?"}),
    [](const auto& info) { return info.param.name; });

TEST(BundleInfo, MissingFileFallsBack) {
    BundleInfo bundle("/nonexistent/bundle-info.json");
    EXPECT_EQ(bundle.displayName(), "Orlavine");
    EXPECT_EQ(bundle.bundleIdentifier(), "com.talmoren.orlavine");
    EXPECT_EQ(bundle.releaseChannel(), "local");
}

// The second read sees the rewritten contents, so accessors reflect the file as it is when called,
// not as it was at construction.
TEST(BundleInfo, ReadsAfreshOnEveryCall) {
    ScratchDirectory directory;
    auto path = directory.file("bundle-info.json");
    writeFile(path, R"({"CFBundleName":"First"})");
    BundleInfo bundle(path);
    EXPECT_EQ(bundle.displayName(), "First");
    writeFile(path, R"({"CFBundleName":"Second"})");
    EXPECT_EQ(bundle.displayName(), "Second");
}

// Relies on the build having written bundle-info.json next to the test binary; value_or turns a
// missing key into an empty string so that the check fails.
TEST(BundleInfo, BuiltFileBesideTheBinaryNamesTheApplication) {
    auto bundle = BundleInfo::main();
    EXPECT_EQ(bundle.filePath(), QCoreApplication::applicationDirPath() + "/bundle-info.json");
    EXPECT_EQ(bundle.stringValue("CFBundleName"), "Orlavine");
    EXPECT_EQ(bundle.stringValue("CFBundleIdentifier"), "com.talmoren.orlavine");
    EXPECT_FALSE(bundle.stringValue("CFBundleShortVersionString").value_or("").isEmpty());
    EXPECT_FALSE(bundle.stringValue("CFBundleVersion").value_or("").isEmpty());
    EXPECT_FALSE(bundle.stringValue("OrlavineChannel").value_or("").isEmpty());
}

// Test mode depends only on whether the variable is set, so an empty value still counts; it is
// unset at the end so later tests see normal mode.
TEST(BundleInfo, TestModeIsThePresenceOfTheVariable) {
    qunsetenv("XCTestConfigurationFilePath");
    EXPECT_FALSE(isTestMode());
    qputenv("XCTestConfigurationFilePath", "");
    EXPECT_TRUE(isTestMode());
    qputenv("XCTestConfigurationFilePath", "/tmp/x.xctestconfiguration");
    EXPECT_TRUE(isTestMode());
    qunsetenv("XCTestConfigurationFilePath");
}

} // namespace
