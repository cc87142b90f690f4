// Claimed temporary folders: only the abandoned folders of this system are removed, never anything else that lies in
// the temporary directory.
#include "platform/ClaimedFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/Paths.h"
#include "platform/Uuid.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

/// The ID of a process that has ended (a child that exited and was reaped).
pid_t endedProcessID() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

/// The claim text a process of this ID and start time would write.
std::string claimOf(pid_t pid, unsigned long long start) { return std::to_string(pid) + " " + std::to_string(start) + "\n"; }

std::string ownClaim() {
    std::ifstream in(*plat::makeClaimedFolder() + "/" + plat::kFolderClaimFileName);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

class ClaimedFolderTest : public ::testing::Test {
protected:
    /// A folder below the test's temporary directory, mode 0700, holding a claim with `text` (none when empty).
    std::string folder(const std::string& name, const std::string& text) {
        const std::string path = tmp_.file(name);
        fs::create_directory(path);
        chmod(path.c_str(), 0700);
        if (!text.empty()) std::ofstream(path + "/" + plat::kFolderClaimFileName) << text;
        std::ofstream(path + "/Lotkeeper.leveldb") << "half-made";
        return path;
    }

    lktest::TempDir tmp_;
    lktest::ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};
};

}  // namespace

TEST_F(ClaimedFolderTest, NewFolderIsPrivateAndClaimedByThisProcess) {
    auto path = plat::makeClaimedFolder();
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path).parent_path(), fs::path(tmp_.path()));
    EXPECT_TRUE(plat::isUUIDString(fs::path(*path).filename().string()));
    struct stat st {};
    ASSERT_EQ(stat(path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_regular_file(*path + "/" + plat::kFolderClaimFileName));
    // Its maker is alive, so it stays; once released, the claim is gone and it stays for good.
    EXPECT_EQ(plat::removeAbandonedClaimedFolders(), 0u);
    EXPECT_TRUE(fs::exists(*path));
    EXPECT_TRUE(plat::releaseFolderClaim(*path));
    EXPECT_FALSE(fs::exists(*path + "/" + plat::kFolderClaimFileName));
    EXPECT_EQ(plat::removeAbandonedClaimedFolders(), 0u);
    EXPECT_TRUE(fs::exists(*path));
}

TEST_F(ClaimedFolderTest, RemovesOnlyFoldersWhoseMakerHasEnded) {
    const std::string live = ownClaim();
    const std::string ended = claimOf(endedProcessID(), 12345);
    // Our own process ID with another start time: the ID was reused by us after its maker ended.
    const std::string reused = claimOf(getpid(), 1);
    const std::string uuid = plat::newUUIDString();
    const std::string outside = tmp_.file("outside");
    fs::create_directory(outside);
    std::ofstream(outside + "/" + plat::kFolderClaimFileName) << ended;

    struct Case {
        const char* name;
        std::function<std::string()> make;  // answers the path that must (or must not) go
        bool removed;
    };
    const Case cases[] = {
        {"maker ended", [&] { return folder(plat::newUUIDString(), ended); }, true},
        {"process ID reused", [&] { return folder(plat::newUUIDString(), reused); }, true},
        {"maker alive", [&] { return folder(plat::newUUIDString(), live); }, false},
        {"no claim", [&] { return folder(plat::newUUIDString(), ""); }, false},
        {"claim that does not parse", [&] { return folder(plat::newUUIDString(), "who knows"); }, false},
        {"name that is no UUID", [&] { return folder("Lotkeeper-" + plat::newUUIDString(), ended); }, false},
        {"folder others may enter",
         [&] {
             auto path = folder(plat::newUUIDString(), ended);
             chmod(path.c_str(), 0755);
             return path;
         },
         false},
        {"claim that is a link",
         [&] {
             auto path = folder(plat::newUUIDString(), "");
             fs::create_symlink(outside + "/" + plat::kFolderClaimFileName, path + "/" + plat::kFolderClaimFileName);
             return path;
         },
         false},
        {"link to a folder with an ended claim",
         [&] {
             fs::create_directory_symlink(outside, tmp_.file(uuid));
             return outside;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        EXPECT_EQ(plat::removeAbandonedClaimedFolders(), c.removed ? 1u : 0u);
        EXPECT_EQ(fs::exists(path), !c.removed);
    }
    EXPECT_TRUE(fs::exists(outside + "/" + plat::kFolderClaimFileName));
}
