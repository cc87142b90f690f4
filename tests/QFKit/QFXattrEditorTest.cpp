// Extended attributes: round trips in the "user." namespace, the 1024-byte limit and bad values.
#include "QFKit/QFXattrEditor.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstdio>
#include <fstream>

#include "tests/support/TempDir.h"

using lktest::TempDir;

namespace {
// Written without the "user." prefix, which the editor adds itself; the direct system calls and
// getfattr below have to spell it out.
const std::string kName = "com.quillforge.lotkeeper7.database-version";

// Returns what the command prints, or an empty string if it cannot be started. Lines longer than
// the buffer arrive in pieces and are joined.
std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}
}  // namespace

TEST(QFXattrEditorTest, ValueIsStoredInTheUserNamespaceWithoutATerminator) {
    TempDir dir;
    std::string file = dir.file("Lotkeeper.leveldb");
    std::ofstream(file) << "";
    ASSERT_TRUE(QFXattrEditor::setValue("3", kName, file));
    EXPECT_EQ(QFXattrEditor::valueForName(kName, file), "3");

    // Has room to spare, so a stored terminator would show up as a length of 2 instead of 1.
    char raw[8];
    EXPECT_EQ(getxattr(file.c_str(), ("user." + kName).c_str(), raw, sizeof raw), 1);
    EXPECT_EQ(raw[0], '3');
    // A cross-check with an outside tool, skipped where getfattr is not installed.
    if (system("command -v getfattr >/dev/null 2>&1") == 0) {
        EXPECT_EQ(shell("getfattr --absolute-names --only-values -n user." + kName + " " + file), "3");
    }

    ASSERT_TRUE(QFXattrEditor::setValue("4", kName, file));  // replaces
    EXPECT_EQ(QFXattrEditor::valueForName(kName, file), "4");
    EXPECT_TRUE(QFXattrEditor::removeValueForName(kName, file));
    EXPECT_FALSE(QFXattrEditor::valueForName(kName, file));
    // The attribute is already gone, so a second removal reports failure.
    EXPECT_FALSE(QFXattrEditor::removeValueForName(kName, file));
}

TEST(QFXattrEditorTest, ReadsBackOnlyShortValidUTF8Values) {
    TempDir dir;
    std::string file = dir.file("f");
    std::ofstream(file) << "";
    // The values are stored with `setxattr` directly, since `setValue` refuses some of them, such
    // as 1025 bytes. An empty value reads as absent. In the invalid one, C3 opens a two-byte
    // sequence that 28 cannot continue; C3 A9 is complete.
    struct Case {
        const char* name;
        std::string stored;
        bool readable;
    } cases[] = {{"exactly1024", std::string(1024, 'a'), true},
                 {"over1024", std::string(1025, 'a'), false},
                 {"empty", "", false},
                 {"invalidUTF8", "\xC3\x28", false},
                 {"utf8", "caf\xC3\xA9", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(setxattr(file.c_str(), ("user." + std::string(c.name)).c_str(), c.stored.data(), c.stored.size(), 0),
                  0);
        auto value = QFXattrEditor::valueForName(c.name, file);
        EXPECT_EQ(value.has_value(), c.readable);
        if (value) {
            EXPECT_EQ(*value, c.stored);
        }
    }
}

TEST(QFXattrEditorTest, RefusesValuesThatCouldNotBeReadBackAndMissingFiles) {
    TempDir dir;
    std::string file = dir.file("f");
    std::ofstream(file) << "";
    EXPECT_FALSE(QFXattrEditor::setValue(std::string(1025, 'x'), "big", file));
    // The refused value was not stored in shortened form either.
    EXPECT_FALSE(QFXattrEditor::valueForName("big", file));
    // Exactly 1024 bytes is still accepted, the same limit as for reading.
    EXPECT_TRUE(QFXattrEditor::setValue(std::string(1024, 'x'), "big", file));
    EXPECT_FALSE(QFXattrEditor::setValue("3", kName, dir.file("missing")));
    EXPECT_FALSE(QFXattrEditor::valueForName(kName, dir.file("missing")));
}
