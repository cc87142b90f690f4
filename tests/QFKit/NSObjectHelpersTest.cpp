// Foundation object helpers: key-value changes, dictionaries, errors, dates and main-thread notifications.
#include <gtest/gtest.h>

// g++ 12 reports nested dictionary literals as maybe-uninitialized (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <thread>

#include "QFKit/NSDate+QFExtensions.h"
#include "QFKit/NSDictionary+QFExtensions.h"
#include "QFKit/NSError+QFExtensions.h"
#include "QFKit/NSManagedObject+LKExtensions.h"
#include "QFKit/NSNotificationCenter+QFExtensions.h"
#include "QFKit/NSObject+QFExtensions.h"
#include "platform/Dispatch.h"
#include "tests/support/ScopedEnv.h"

using lktest::ScopedEnv;
using plat::Array;
using plat::Date;
using plat::Dictionary;
using plat::Value;

// A change is judged by value and not by type of number: 1 and 1.0 count as equal, while the
// number 1 and the string "1" do not.
TEST(NSObjectHelpersTest, ChangeValueRaisesTheFlagOnlyForRealChanges) {
    struct Case {
        const char* name;
        Value current;  // nil: no entry
        Value next;
        bool changes;
    } cases[] = {{"sameString", "abc", "abc", false},      {"otherString", "abc", "abd", true},
                 {"numberOneAsDouble", 1, 1.0, false},     {"nilOverValue", "abc", Value(), true},
                 {"nilOverNil", Value(), Value(), false},  {"numberOverNil", Value(), 0, true},
                 {"sameDate", Date(5), Date(5), false},    {"stringOverNumber", 1, "1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dictionary d;
        // Nil is expressed by leaving the key out, so nilOverNil starts and ends with an empty
        // dictionary.
        if (!c.current.isNil()) d["k"] = c.current;
        bool changed = false;
        changeValue(d, c.next, "k", &changed);
        EXPECT_EQ(changed, c.changes);
        // When nothing changed, the old value must still be there; after nilOverValue, reading the
        // key gives nil.
        EXPECT_EQ(qf::valueForKey(Value(d), "k"), c.changes ? c.next : c.current);
    }
    Dictionary d{{"a", 1}};
    // The flag gathers results over several calls: it is raised by a change and left alone
    // otherwise, so the caller has to set it to false before the first call.
    bool changed = true;  // never lowered
    changeValue(d, 1, "a", &changed);
    EXPECT_TRUE(changed);
    // A key without a value yields the placeholder instead of being skipped, so results stay
    // aligned with the keys asked for.
    EXPECT_EQ(valuesForKeysInArray(Value(Dictionary{{"a", 1}}), {"a", "b"}, "-"), (Array{1, "-"}));
    // A path is followed through nested dictionaries. "a.c" finds "a" but nothing under "c", and
    // gets the placeholder as well.
    EXPECT_EQ(valuesForKeyPathsInArray(Value(Dictionary{{"a", Dictionary{{"b", 2}}}}), {"a.b", "a.c"}, Value::null()),
              (Array{2, Value::null()}));
}

TEST(NSObjectHelpersTest, DictionariesAndErrors) {
    // Pairs are joined in key order, which gives the same text for equal dictionaries, and a space
    // becomes %20 rather than a plus sign.
    EXPECT_EQ(sortedURLParameterString({{"b", "2"}, {"a", "x y"}}), "a=x%20y&b=2");
    // The separators inside the value are escaped; left as they are, this one value would read as
    // two parameters, q and admin.
    EXPECT_EQ(sortedURLParameterString({{"q", "1&admin=1"}}), "q=1%26admin%3D1");
    EXPECT_EQ(sortedURLParameterString({}), "");
    Dictionary d{{"k", "old"}};
    // The first call meets an existing key and leaves "old" in place; the second finds no entry
    // and adds one.
    setObjectForKeyIfNotExistant(d, "new", "k");
    setObjectForKeyIfNotExistant(d, "v", "other");
    EXPECT_EQ(d, (Dictionary{{"k", "old"}, {"other", "v"}}));
    // The change is made in a returned copy, so d still holds "old" afterwards.
    EXPECT_EQ(dictionaryBySettingObject(d, 3, "k")["k"], Value(3));
    EXPECT_EQ(d["k"], Value("old"));

    QFError e = qf_errorWithLocalizedDescription("Broken", "Try again");
    EXPECT_EQ(e.domain, "com.quillforge.error.qfkit");
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.localizedDescription(), "Broken");
    EXPECT_EQ(e.userInfo["NSLocalizedRecoverySuggestion"], Value("Try again"));
}

TEST(NSObjectHelpersTest, DayBoundariesAndBetween) {
    ScopedEnv tz("TZ", "Europe/Berlin");
    // Day boundaries depend on the local time zone, and tzset makes the C library take over the
    // variable that was just set.
    tzset();
    Date noon = Date::fromUnixTime(1700049600);  // 2023-11-15 12:00:00 +01:00
    EXPECT_EQ(beginningOfDay(noon), Date::fromUnixTime(1700002800));
    // The end of a day is its last whole second, not the next midnight: 1700002800 + 86399 =
    // 1700089199.
    EXPECT_EQ(endOfDay(noon), Date::fromUnixTime(1700089199));
    EXPECT_EQ(beginningOfDay(beginningOfDay(noon)), beginningOfDay(noon));
    // Both bounds are exclusive, so a date equal to the start or to the end is not between them.
    // Bounds in reverse order are not swapped and contain nothing.
    EXPECT_FALSE(isBetweenDate(noon, noon, endOfDay(noon)));
    EXPECT_FALSE(isBetweenDate(noon, beginningOfDay(noon), noon));
    EXPECT_TRUE(isBetweenDate(noon, beginningOfDay(noon), endOfDay(noon)));
    EXPECT_FALSE(isBetweenDate(noon, endOfDay(noon), beginningOfDay(noon)));
}

TEST(NSObjectHelpersTest, FormattersArePerThreadAndKey) {
    bool isNew = false;
    // The first request for a key on a thread creates the formatter and sets the flag to true; a
    // later one returns the same object and sets the flag to false.
    plat::DateFormatter& first = dateFormatterForCurrentThreadWithKey("orders", &isNew);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(&dateFormatterForCurrentThreadWithKey("orders", &isNew), &first);
    EXPECT_FALSE(isNew);
    plat::DateFormatter* other = nullptr;
    // The other thread's formatter is compared by address and never used, because it may be gone
    // once that thread has ended. The first one is still alive, so the two can't share an address
    // by reuse.
    std::thread([&] { other = &dateFormatterForCurrentThreadWithKey("orders", nullptr); }).join();
    EXPECT_NE(other, &first);

    // Pattern, zone and locale are all fixed here, so the expected text doesn't depend on the
    // machine's settings or on the zone another test chose.
    first.setDateFormat("yyyy-MM-dd HH:mm:ss");
    first.setTimeZone("UTC");
    first.setLocale("en_US_POSIX");
    EXPECT_EQ(first.stringFromDate(Date(0)), "2001-01-01 00:00:00");
    // Dates count seconds from the start of 2001 in UTC: one day and one second is 86400 + 1 =
    // 86401.
    EXPECT_EQ(first.dateFromString("2001-01-02 00:00:01"), Date(86401));
    EXPECT_FALSE(first.dateFromString("not a date"));
    EXPECT_FALSE(localizedString(Date(0)).empty());
}

TEST(NSObjectHelpersTest, SortsObjectsByKey) {
    // The third object has no "n" and sorts before those that do. 2.5 lands between 1 and 3, so
    // whole and fractional numbers are compared by value.
    Array objects{Value(Dictionary{{"n", 3}}), Value(Dictionary{{"n", 1}}), Value(Dictionary{}),
                  Value(Dictionary{{"n", 2.5}})};
    Array sorted = sortObjects(objects, "n");
    EXPECT_EQ(sorted, (Array{objects[2], objects[1], objects[3], objects[0]}));
    // The same order has to come out of a set, passed directly or wrapped in a value. A value that
    // is no collection gives an empty array instead of an error.
    auto set = qf::ValueSet::make(objects);
    EXPECT_EQ(sortObjects(*set, "n"), sorted);
    EXPECT_EQ(sortObjects(Value(set), "n"), sorted);
    EXPECT_TRUE(sortObjects(Value("not a collection"), "n").empty());
}

TEST(NSObjectHelpersTest, NotificationsArePostedOnTheMainRunLoop) {
    auto& main = plat::RunLoop::main();
    plat::RunLoop::current();  // this test thread runs the main loop
    // The scale outlives this test, so the old one is kept and put back at the end. At 0.001 the
    // 2.0 second delay below shrinks to about 2 milliseconds.
    double oldScale = plat::delayScale();
    plat::setDelayScale(0.001);
    std::vector<std::string> seen;
    std::thread::id postedOn;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        "QFTestMainNote", nullptr, [&](const plat::Notification& n) {
            seen.push_back(n.userInfo.count("k") ? n.userInfo.at("k").stringValue() : "");
            postedOn = std::this_thread::get_id();
        });
    std::thread poster([] {
        postNotificationNameToMainThread("QFTestMainNote", nullptr, {{"k", "later"}}, true, 2.0);
        postNotificationNameToMainThread("QFTestMainNote", nullptr, {{"k", "now"}}, false);
    });
    // The poster is joined before the main loop runs, so neither call may wait for delivery. That
    // holds for the delayed one too, although it passes true; if it waited, this join would never
    // return.
    poster.join();
    EXPECT_TRUE(seen.empty());  // nothing is posted on the posting thread
    EXPECT_TRUE(main.runUntil([&] { return seen.size() == 2; }, 10));
    // The delayed notification was posted first but arrives second, because the undelayed one
    // doesn't wait for it.
    EXPECT_EQ(seen, (std::vector<std::string>{"now", "later"}));
    EXPECT_EQ(postedOn, std::this_thread::get_id());

    std::thread waiter([] { postNotificationNameToMainThread("QFTestMainNote", nullptr, {{"k", "waited"}}); });
    // The loop runs before the join because the call uses the default arguments and may block
    // until the notification is delivered. Joining first could leave both threads waiting for each
    // other.
    EXPECT_TRUE(main.runUntil([&] { return seen.size() == 3; }, 10));
    waiter.join();
    plat::setDelayScale(oldScale);
}
