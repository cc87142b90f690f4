// Account-ID mapping: lookups through the stored mapping and the once-per-ID report of unmapped IDs.
#include <gtest/gtest.h>

#include "importer/LKAccountIDMappingManager.h"
#include "platform/UserDefaults.h"
#include "tests/importer/StderrRecorder.h"
#include "tests/support/ScopedDefaults.h"
#include "tests/support/TempDir.h"

using plat::Value;

namespace {

// Every test starts with an empty mapping of its own: the defaults live in a file inside a fresh
// temporary directory, so one test's registration can't answer another test's lookup.
class LKAccountIDMappingManagerTest : public ::testing::Test {
protected:
    lktest::TempDir dir_;
    // Built from dir_, so it has to stay declared after it; members are initialised in declaration
    // order.
    lktest::ScopedDefaultsFile defaults_{dir_.file("defaults.plist")};
};

}  // namespace

TEST_F(LKAccountIDMappingManagerTest, TranslatesThroughTheRegisteredMapping) {
    // The mapping runs from a new ID to the array of old IDs it replaces, so a lookup searches the
    // arrays and returns the key. "Q" holds a plain string, which must be skipped and not matched
    // as if it were an old ID.
    LKAccountIDMappingManager::registerAccountIDMapping(Value(plat::Dictionary{
        {"N", plat::Array{"A", "B"}}, {"P", plat::Array{"B", "default"}}, {"Q", "not a collection"}}));
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"A", "N"},
        {"B", "N"},        // listed under two new IDs: the first key in order wins
        {"N", "N"},        // already a new ID
        {"default", "P"},
        {"not a collection", std::nullopt},
    };
    for (const auto& [oldID, expected] : cases) {
        SCOPED_TRACE(oldID);
        EXPECT_EQ(LKAccountIDMappingManager::accountIDForLK6AccountID(oldID), expected);
    }
    // "default" is listed under "P", which is why "P" is the account expected here.
    EXPECT_EQ(LKAccountIDMappingManager::defaultAccountIDForSandbox(false), "P");
    EXPECT_EQ(LKAccountIDMappingManager::accountIDForLK6AccountID(std::nullopt), std::nullopt);

    // A new registration takes effect at once; none removes the mapping.
    LKAccountIDMappingManager::registerAccountIDMapping(Value(plat::Dictionary{{"M", plat::Array{"A"}}}));
    EXPECT_EQ(LKAccountIDMappingManager::accountIDForLK6AccountID("A"), "M");
    LKAccountIDMappingManager::registerAccountIDMapping(Value());
    // Registering an empty value leaves no key behind in the defaults, not even an empty
    // dictionary.
    EXPECT_TRUE(plat::UserDefaults::standardUserDefaults().objectForKey("accountIDMapping").isNil());
    EXPECT_EQ(LKAccountIDMappingManager::accountIDForLK6AccountID("A"), std::nullopt);
}

TEST_F(LKAccountIDMappingManagerTest, UnmappedIDIsReportedOncePerProcess) {
    // The report goes to standard error, so the recorder has to exist before the first lookup.
    lktest::StderrRecorder recorder;
    // The ID must be one that no other test in this process looks up; an earlier lookup would use
    // up its single report and the search below would find nothing.
    EXPECT_EQ(LKAccountIDMappingManager::accountIDForLK6AccountID("unmapped-C"), std::nullopt);
    EXPECT_EQ(LKAccountIDMappingManager::accountIDForLK6AccountID("unmapped-C"), std::nullopt);
    std::string text = recorder.text();
    const std::string line = "Did not find accountID for LK6 account unmapped-C";
    size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    // Starting one character past the first hit finds a second report anywhere later in the text.
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
}
