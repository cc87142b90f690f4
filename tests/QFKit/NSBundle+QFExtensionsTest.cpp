// Bundle strings and the Application Support and temporary folders.
#include "QFKit/NSBundle+QFExtensions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "QFKit/NSFileManager+QFExtensions.h"
#include "platform/SystemLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using lktest::ScopedEnv;
using lktest::TempDir;
using plat::Bundle;

TEST(NSBundleTest, VersionAndNameStringsPreferLocalizedValues) {
    // The second argument holds the plain values. The third, used further down, holds the
    // localized ones, which win when a key is in both.
    Bundle plain("/r", {{"CFBundleName", "Tool"}, {"CFBundleShortVersionString", "7.1"}, {"CFBundleVersion", "710"}});
    EXPECT_EQ(versionInfo(plain), "7.1 (710)");
    EXPECT_EQ(bundleDisplayName(plain), "Tool");
    EXPECT_FALSE(humanReadableCopyright(plain));

    Bundle localized("/r", {{"CFBundleName", "Tool"}, {"CFBundleDisplayName", "Plain Display"}},
                     {{"CFBundleDisplayName", "Outil"}, {"CFBundleShortVersionString", "7.2"}});
    EXPECT_EQ(bundleDisplayName(localized), "Outil");
    EXPECT_EQ(versionString(localized), "7.2");
    // There is no CFBundleVersion here, and the missing value is printed as "(null)" inside the
    // usual parentheses.
    EXPECT_EQ(versionInfo(localized), "7.2 ((null))");

    Bundle noDisplay("/r", {{"CFBundleName", "Tool"}, {"CFBundleDisplayName", "Plain Display"}});
    EXPECT_EQ(bundleDisplayName(noDisplay), "Tool");  // only the localized display name counts
}

TEST(NSBundleTest, FoldersAreBuiltFromTheUserFoldersAndTheBundle) {
    TempDir dir;
    // The two variables steer different paths: XDG_DATA_HOME sets the Application Support folder,
    // LK_REAL_HOME the preferences file and the container. Different subfolders show which
    // variable each path came from.
    ScopedEnv data("XDG_DATA_HOME", dir.file("data"));
    ScopedEnv real("LK_REAL_HOME", dir.file("home"));
    const Bundle& b = Bundle::mainBundle();
    EXPECT_EQ(applicationSupportFolder(b), dir.file("data/Lotkeeper6Importer"));
    EXPECT_EQ(preferencesFilePath(b), dir.file("home/Library/Preferences/com.quillforge.lotkeeper7.Lotkeeper6Importer.plist"));
    EXPECT_EQ(applicationSupportFolderPathInContainer(b),
              dir.file("home/Library/Containers/com.quillforge.lotkeeper7.Lotkeeper6Importer/Data/Library/"
                       "Application Support/Lotkeeper6Importer"));
    // Asking for the path creates nothing. This check has to come before
    // existingApplicationSupportFolder, which makes the folder and returns the same path.
    EXPECT_FALSE(std::filesystem::exists(applicationSupportFolder(b)));
    EXPECT_EQ(existingApplicationSupportFolder(b), applicationSupportFolder(b));
    EXPECT_TRUE(std::filesystem::is_directory(applicationSupportFolder(b)));
}

TEST(NSBundleTest, NoUserFolderMeansTheTemporaryFolder) {
    // With XDG_DATA_HOME unset and HOME at the root there is no usable user folder, so the path is
    // built under TMPDIR.
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", "/");
    ScopedEnv tmp("TMPDIR", "/tmp/x");
    EXPECT_EQ(applicationSupportFolder(), "/tmp/x/Lotkeeper6Importer");
}

TEST(NSBundleTest, PlainFileAtTheApplicationSupportPathIsLeftAlone) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the folder is asked for.
    std::ofstream(dir.file("Lotkeeper6Importer")) << "plain";
    plat::setSyslogEnabled(false);
    // The path is returned although no folder can be made there, so a caller can't take a returned
    // path as proof that the folder exists.
    EXPECT_EQ(existingApplicationSupportFolder(), dir.file("Lotkeeper6Importer"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("Lotkeeper6Importer")));
}

TEST(NSFileManagerTest, TemporaryFolderIsPrivateAndFixedForTheProcess) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path());
    auto first = temporaryDirectoryWithName("downloads");
    ASSERT_TRUE(first);
    // rfind with start 0 returning 0 means "starts with". The trailing slash in the prefix shows
    // that the result is a folder inside "downloads", not "downloads" itself.
    EXPECT_EQ(first->rfind(dir.file("downloads/"), 0), 0u);
    // The first result is kept, so a later call with another name still returns it.
    EXPECT_EQ(temporaryDirectoryWithName("other"), first);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("downloads").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. 0700 gives access to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::filesystem::remove_all(dir.file("downloads"));
    EXPECT_EQ(temporaryDirectoryWithName("downloads"), first);  // made again
    EXPECT_TRUE(std::filesystem::is_directory(*first));

    // Someone else's folder (here: a link planted in its place) is never used.
    plat::setSyslogEnabled(false);
    // The real folder has to go first, because a link cannot be created over an existing name.
    std::filesystem::remove_all(dir.file("downloads"));
    std::filesystem::create_directory(dir.file("elsewhere"));
    std::filesystem::create_directory_symlink(dir.file("elsewhere"), dir.file("downloads"));
    EXPECT_FALSE(temporaryDirectoryWithName("downloads"));
    // An empty target proves that nothing was created through the link before the call gave up.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("elsewhere")));
}

TEST(NSFileManagerTest, FolderSizesAndSearchPaths) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("a/b"));
    std::ofstream(dir.file("a/one")) << "12345";
    std::ofstream(dir.file("a/b/two")) << "123";
    struct stat st {};
    // Taken after both files are written, because a folder's reported size can change as entries
    // are added.
    ASSERT_EQ(stat(dir.file("a/b").c_str(), &st), 0);
    auto folderSize = static_cast<uint64_t>(st.st_size);  // the folder counts with the size it reports
    // The files hold 5 + 3 = 8 bytes. The subfolder a/b is counted, but the top folder a itself is
    // not.
    EXPECT_EQ(sizeOfFolderAtPath(dir.file("a")), 8 + folderSize);
    EXPECT_EQ(sizeOfFolderAtPath(dir.file("missing")), 0u);

    EXPECT_TRUE(createDirectoryRecursiveAtPath(dir.file("x/y/z")));
    // Repeating the call on an existing folder succeeds, so callers need not check first.
    EXPECT_TRUE(createDirectoryRecursiveAtPath(dir.file("x/y/z")));
    // Fails because a/one is a plain file and can't have a subfolder.
    EXPECT_FALSE(createDirectoryRecursiveAtPath(dir.file("a/one/sub")));

    ScopedEnv data("XDG_DATA_HOME", dir.file("user"));
    ScopedEnv dirs("XDG_DATA_DIRS", dir.file("sys1") + ":" + dir.file("sys2"));
    // sys1 and the user folder are never created, so the search has to pass over missing folders
    // before it reaches sys2.
    std::filesystem::create_directories(dir.file("sys2"));
    std::ofstream(dir.file("sys2/sites.data")) << "";
    EXPECT_EQ(pathToFile("sites.data", plat::SearchPathDirectory::ApplicationSupport), dir.file("sys2/sites.data"));
    EXPECT_FALSE(pathToFile("none.data", plat::SearchPathDirectory::ApplicationSupport));
}
