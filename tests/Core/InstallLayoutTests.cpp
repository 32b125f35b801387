#include "Core/InstallLayout.h"
#include "Support/TestSupport.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

struct LayoutCase {
    const char* name;
    // Files made under the scratch prefix before the lookup from its bin folder.
    std::vector<const char*> files;
    const char* expected;
};

class InstallLayoutCompanions : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(InstallLayoutCompanions, FindsTheWorkerBesideOrInstalled) {
    ScratchDirectory prefix;
    for (const auto* file : GetParam().files)
        writeFile(prefix.file(file), "x");
    auto found = InstallLayout::companionFile(prefix.file("bin"), "../libexec/orlavine", "orlavine-engine");
    EXPECT_EQ(found, prefix.file(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallLayoutCompanions,
    ::testing::Values(
        LayoutCase{"build_folder", {"bin/orlavine", "bin/orlavine-engine"}, "bin/orlavine-engine"},
        LayoutCase{"installed",
                   {"bin/orlavine", "libexec/orlavine/orlavine-engine"},
                   "libexec/orlavine/orlavine-engine"},
        LayoutCase{"beside_wins",
                   {"bin/orlavine-engine", "libexec/orlavine/orlavine-engine"},
                   "bin/orlavine-engine"},
        // Nothing found: the installed place, so that the error names where the worker belongs.
        LayoutCase{"missing", {"bin/orlavine"}, "libexec/orlavine/orlavine-engine"}),
    [](const auto& info) { return info.param.name; });

TEST(InstallLayout, RunningFromTheBuildFolderFindsTheBundleInfoBesideIt) {
    // The test programs run from the build folder's bin, where the bundle-info file is written.
    EXPECT_EQ(InstallLayout::bundleInfoFile(), InstallLayout::executableDirectory() + "/bundle-info.json");
    EXPECT_TRUE(QFileInfo::exists(InstallLayout::bundleInfoFile()));
}

} // namespace
