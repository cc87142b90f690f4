// The main bundle's identity, its resources and the user-domain folders.
#include "platform/Bundle.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using namespace plat;
using lktest::ScopedEnv;
using lktest::TempDir;

TEST(BundleTest, MainBundleHasTheServiceIdentity) {
    const Bundle& b = Bundle::mainBundle();
    EXPECT_EQ(b.objectForInfoDictionaryKey("CFBundleName"), Value("Lotkeeper6Importer"));
    EXPECT_EQ(b.bundleIdentifier(), "com.quillforge.lotkeeper7.Lotkeeper6Importer");
}

TEST(BundleTest, FindsResourcesOnlyInsideTheResourceFolder) {
    TempDir dir;
    // The lookup must see this folder even if an earlier test in the same process has already
    // asked for the main bundle.
    ScopedEnv env("LK_RESOURCES_DIR", dir.path());
    std::ofstream(dir.file("sites.data")) << "x";
    std::ofstream(dir.file("README")) << "x";
    const Bundle& b = Bundle::mainBundle();
    EXPECT_EQ(b.resourcePath(), dir.path());
    EXPECT_EQ(b.pathForResource("sites", "data"), dir.file("sites.data"));
    // An empty type adds no dot: the file sought is "README", not "README.".
    EXPECT_EQ(b.pathForResource("README", ""), dir.file("README"));
    EXPECT_FALSE(b.pathForResource("sites", "plist"));
    EXPECT_FALSE(b.pathForResource("../etc/passwd", ""));
    // The parent folder does exist, so this refusal cannot come from a missing file.
    EXPECT_FALSE(b.pathForResource("..", ""));
}

TEST(BundleTest, LocalizedInformationWinsOverThePlainDictionary) {
    // The second argument is the plain dictionary, the third the localized one. A key is looked up
    // in the localized one first, then in the plain one, and a key in neither gives nil.
    Bundle b("/nowhere", {{"CFBundleName", "Plain"}, {"CFBundleVersion", "5"}}, {{"CFBundleName", "Localized"}});
    EXPECT_EQ(b.objectForInfoDictionaryKey("CFBundleName"), Value("Localized"));
    EXPECT_EQ(b.objectForInfoDictionaryKey("CFBundleVersion"), Value("5"));
    EXPECT_TRUE(b.objectForInfoDictionaryKey("missing").isNil());
}

TEST(BundleTest, UserFoldersFollowTheXDGVariablesOrTheHomeFolder) {
    {
        ScopedEnv data("XDG_DATA_HOME", "/data/home");
        // Passing nullopt leaves the variable unset, so the configuration folder falls back to
        // .config below HOME while the data folder still follows its own variable.
        ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv home("HOME", "/home/seller");
        EXPECT_EQ(userApplicationSupportDirectory(), "/data/home");
        EXPECT_EQ(userConfigDirectory(), "/home/seller/.config");
    }
    {
        // A relative path counts as if the variable were unset, which gives .local/share below
        // HOME.
        ScopedEnv data("XDG_DATA_HOME", "relative/is/ignored");
        ScopedEnv home("HOME", "/home/seller");
        EXPECT_EQ(userApplicationSupportDirectory(), "/home/seller/.local/share");
    }
}
