// User defaults: persistence, the registration domain, conversions and other applications' domains.
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/PropertyList.h"
#include "platform/SystemLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using namespace plat;
using lktest::ScopedEnv;
using lktest::TempDir;

namespace {
// Points UserDefaults at property lists in temporary folders, changes values through the setters,
// and, where the stored state matters, looks at it from outside: by opening another UserDefaults
// on the same path or by reading the raw text with readText. An instance that made a change may
// answer from memory, so its own reads prove nothing about the file. readText gives an empty
// string for a file that cannot be opened, so a missing file shows up as a failed comparison. The
// last two tests reach outside such an instance, to a redirected home folder and to the
// process-wide standard defaults.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(UserDefaultsTest, ValuesSurviveInAnXMLFileAndRegisteredOnesAreNeverWritten) {
    TempDir dir;
    std::string path = dir.file("sub/folder/defaults.plist");
    {
        UserDefaults d(path);
        d.registerDefaults({{"fallback", 9}, {"logLevel", 1}});
        d.setInteger(3, "logLevel");
        d.setObject(Dictionary{{"NEW", Array{"old1", "old2"}}}, "accountIDMapping");
        d.setObject("gone", "removed");
        d.removeObject("removed");
        EXPECT_EQ(d.integerForKey("logLevel"), 3);  // stored value wins over the registered one
        EXPECT_EQ(d.integerForKey("fallback"), 9);
    }
    // With a start position of 0, rfind can match at index 0 only, which makes this a starts-with
    // test; text that begins otherwise gives npos.
    EXPECT_EQ(readText(path).rfind("<?xml", 0), 0u);
    UserDefaults again(path);
    EXPECT_EQ(again.integerForKey("logLevel"), 3);
    // This instance registers nothing, so nil here shows that the registered 9 did not leak into
    // the file.
    EXPECT_TRUE(again.objectForKey("fallback").isNil());
    EXPECT_TRUE(again.objectForKey("removed").isNil());
    auto mapping = again.dictionaryForKey("accountIDMapping");
    ASSERT_TRUE(mapping);
    EXPECT_EQ((*mapping)["NEW"], Value(Array{"old1", "old2"}));
}

TEST(UserDefaultsTest, DeferredChangesReachTheFileWhenTheLastDeferralEndsOrOnSynchronize) {
    TempDir dir;
    const std::string path = dir.file("defaults.plist");
    UserDefaults d(path);
    d.setInteger(1, "count");
    // Opens a fresh instance on every call, so it reports what the file holds and not what d holds
    // in memory.
    auto stored = [&] { return UserDefaults(path).integerForKey("count"); };
    {
        UserDefaults::DeferredWrites outer(d);
        {
            // Deferrals nest: when this one ends, outer is still in force, so 2 and 3 stay in
            // memory and the file keeps the 1 written before.
            UserDefaults::DeferredWrites inner(d);
            d.setInteger(2, "count");
            d.setInteger(3, "count");
            EXPECT_EQ(d.integerForKey("count"), 3);
        }
        EXPECT_EQ(stored(), 1) << "written before the last deferral ended";
        // Reloading the file keeps what waits: it is written first.
        EXPECT_TRUE(d.synchronize());
        EXPECT_EQ(d.integerForKey("count"), 3);
        EXPECT_EQ(stored(), 3);
        // Synchronizing does not end the deferral. This 4 waits again while the file keeps 3, and
        // is written when outer goes out of scope.
        d.setInteger(4, "count");
        EXPECT_EQ(stored(), 3);
    }
    EXPECT_EQ(stored(), 4);
    d.setInteger(5, "count");
    EXPECT_EQ(stored(), 5) << "written at once again without a deferral";
}

TEST(UserDefaultsTest, TypedReadsConvertLikeThePlatform) {
    TempDir dir;
    UserDefaults d(dir.file("d.plist"));
    d.setObject("7", "s7");
    d.setObject("  12abc", "sLead");
    d.setObject("YES", "sYes");
    d.setObject("no", "sNo");
    d.setObject(true, "b");
    d.setObject(2.75, "f");
    d.setObject(Array{1}, "a");
    // The expected values pin the lenient rules: "  12abc" skips leading blanks and stops at the
    // first non-digit, giving 12; "YES" has no digits, so it is 0 as an integer yet true as a
    // boolean; 2.75 is cut to 2, not rounded. An array has no scalar form and reads just like a
    // missing key.
    struct Case {
        const char* key;
        int64_t integer;
        bool boolean;
        std::optional<std::string> string;
    } cases[] = {{"s7", 7, true, "7"},         {"sLead", 12, true, "  12abc"}, {"sYes", 0, true, "YES"},
                 {"sNo", 0, false, "no"},      {"b", 1, true, "1"},            {"f", 2, true, "2.75"},
                 {"a", 0, false, std::nullopt}, {"missing", 0, false, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(d.integerForKey(c.key), c.integer);
        EXPECT_EQ(d.boolForKey(c.key), c.boolean);
        EXPECT_EQ(d.stringForKey(c.key), c.string);
    }
    // Collection reads do not convert: a string is not wrapped into an array, nor is an array
    // taken for a dictionary.
    EXPECT_FALSE(d.arrayForKey("s7"));
    EXPECT_TRUE(d.arrayForKey("a"));
    EXPECT_FALSE(d.dictionaryForKey("a"));
}

TEST(UserDefaultsTest, RefusesValuesWithoutPropertyListFormAndReportsACorruptFile) {
    TempDir dir;
    UserDefaults d(dir.file("d.plist"));
    // The null sits inside an array, so the check has to look into containers. The throw must come
    // before anything is stored, which the nil read after it confirms.
    EXPECT_THROW(d.setObject(Value(Array{Value::null()}), "k"), qf::InternalInconsistency);
    EXPECT_TRUE(d.objectForKey("k").isNil());

    setSyslogEnabled(false);
    std::ofstream(dir.file("bad.plist")) << "not a property list";
    // Opening unparsable contents does not throw. Reads answer nil, and the failure surfaces
    // through synchronize and its error argument.
    UserDefaults bad(dir.file("bad.plist"));
    EXPECT_TRUE(bad.objectForKey("anything").isNil());
    QFError e;
    EXPECT_FALSE(bad.synchronize(&e));
    EXPECT_TRUE(e.isSet());
    // The first change gives the path a readable list again, while the old bytes remain available
    // under the same name with ".unreadable" appended.
    bad.setObject("fresh", "k");
    EXPECT_EQ(readText(dir.file("bad.plist.unreadable")), "not a property list");
    EXPECT_EQ(UserDefaults(dir.file("bad.plist")).stringForKey("k"), "fresh");
}

TEST(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    TempDir dir;
    UserDefaults d(dir.file("d.plist"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&d, t] {
            // Every key is distinct, from k0_0 to k3_9, so 4 threads times 10 writes must leave
            // exactly 40 entries; a smaller count means that one write overwrote another's.
            for (int i = 0; i < 10; ++i) d.setInteger(i, "k" + std::to_string(t) + "_" + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    UserDefaults again(dir.file("d.plist"));
    EXPECT_EQ(again.dictionaryRepresentation().size(), 40u);
}

TEST(UserDefaultsTest, ReadsAnotherDomainInBinaryOrXMLBelowTheRealHome) {
    TempDir home;
    ScopedEnv env("LK_REAL_HOME", home.path());
    std::filesystem::create_directories(home.file("Library/Preferences"));
    Value prefs(Dictionary{{"DefaultSite", 77}, {"Name", "seller"}});
    ASSERT_TRUE(writePropertyListToFile(prefs, home.file("Library/Preferences/com.example.binary.plist"),
                                        PropertyListFormat::Binary));
    ASSERT_TRUE(writePropertyListToFile(prefs, home.file("Library/Preferences/com.example.xml.plist"),
                                        PropertyListFormat::XML));
    // A valid property list whose root is an array. It exists and parses, so its refusal below is
    // due to the root not being a dictionary.
    ASSERT_TRUE(writePropertyListToFile(Value(Array{1}), home.file("Library/Preferences/com.example.array.plist"),
                                        PropertyListFormat::XML));
    for (const char* domain : {"com.example.binary", "com.example.xml"}) {
        SCOPED_TRACE(domain);
        auto d = UserDefaults::persistentDomainForName(domain);
        ASSERT_TRUE(d);
        EXPECT_EQ(Value(*d), prefs);
    }
    // The name with "../" would resolve to the XML file written above, so it is refused for its
    // form and not because the file is absent.
    for (const char* domain : {"com.example.missing", "com.example.array", "../Preferences/com.example.xml", ""}) {
        SCOPED_TRACE(domain);
        EXPECT_FALSE(UserDefaults::persistentDomainForName(domain));
    }
}

TEST(UserDefaultsTest, StandardDefaultsFollowTheOverridePath) {
    TempDir dir;
    auto& standard = UserDefaults::standardUserDefaults();
    // A copy taken before the path changes. The instance is shared by the whole process, so it
    // must go back to this path at the end; the EXPECT check in between does not stop the test
    // when it fails, so the restore still runs.
    std::string old = standard.path();
    standard.setPath(dir.file("standard.plist"));
    standard.setObject("v", "k");
    EXPECT_EQ(UserDefaults(dir.file("standard.plist")).stringForKey("k"), "v");
    standard.setPath(old);
}
