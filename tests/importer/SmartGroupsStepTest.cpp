// The smart-group step: old smart groups over items become evaluated smart groups of the listings section, in the
// order the listing step and the old auctions tree give them; groups of sales and groups whose rule cannot be
// expressed over listings are left out; rule values naming old accounts and store categories are translated.
#include <algorithm>
#include <set>

#include "LK6_Sources/LKSmartGroup.h"
#include "QFLevelDB/Sources/SDBSmartGroup.h"
#include "QFLevelDB/Sources/SDBSortDescriptor.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKEbayLiveListingsDetails.h"
#include "importer/LKImporterJournal.h"
#include "tests/importer/ImportStepFixture.h"

using plat::Value;

namespace {

// Makes a rule of one atom. The default criterion 2 is the one that
// AccountsAndStoreCategoriesOfConditionsAreTranslated expects as "==" in the predicate; title
// conditions that must match a part of the text pass 0, so that "vase" finds "Prepared vase".
std::shared_ptr<LKRule> ruleWith(const std::string& key, const std::string& valueType, Value value,
                                 int64_t criterion = 2) {
    auto rule = std::make_shared<LKRule>();
    rule->addAtom(LKRuleAtom::ruleAtomWithKey(key, valueType, std::move(value), criterion));
    return rule;
}

// Builds an old group in memory, with no row in the old store. Tests either wrap it in a Value for
// the list the step works through, or pass it straight to importListingSmartGroup() to look at the
// result for one group.
std::shared_ptr<LKSmartGroup> oldGroup(const std::string& title, std::shared_ptr<LKRule> rule, int32_t mode = 0,
                                       std::optional<std::string> sortSelector = std::nullopt) {
    auto group = LKSmartGroup::initWithTitle(title);
    group->rule = std::move(rule);
    group->mode = mode;
    group->sortSelector = std::move(sortSelector);
    return group;
}

// Holds an old store with an auctions root and an importer with its listings. A test that adds
// rows to the old tree does so before openOldStore(), and the step runs after that.
class SmartGroupsStepTest : public lktest::ImportStepTest {
protected:
    void SetUp() override {
        ImportStepTest::SetUp();
        // As in a complete import, the store has its full-text index: conditions such as "title contains" are
        // answered from it.
        importer_->discardDatabase();
        // The argument asks for a disabled index, so false turns the index on. If this assertion
        // fails, gtest skips the test body.
        ASSERT_TRUE(importer_->setupDatabaseAndControllersWithDisabledFullTextIndexer(false));
    }
    // A listing as the listing step leaves it: filed and saved.
    std::shared_ptr<LKEbayListing> listing(const std::string& title, int64_t state) {
        auto l = LKEbayListing::create(context());
        l->setTitle(title);
        l->setListingState(state);
        auto controller = importer_->listingDataController();
        // Filed under the root group and not the trash, because smart groups leave out listings
        // that lie in the trash.
        controller->addItem(l, controller->rootGroup(), false);
        l->save();
        return l;
    }
    // An old smart group row at the top of the old auctions tree.
    void addAuctionsRootGroup(const std::string& title, const std::shared_ptr<LKRule>& rule, int64_t index) {
        auto row = old_.addGroup("SmartGroup", title);
        row->setValue("smartRuleData", Value(rule));
        // Expanded, unlike the groups oldGroup() makes, so that a test can see the flag carried
        // over from a row and left off for a group made in memory.
        row->setValue("isExpanded", Value(true));
        old_.addToGroup(auctionsRoot_, row, index);
    }
    // Gives all members of the smart groups root, including those that were there before the step
    // ran. Tests therefore take the size first and look at what follows it, or look at the last
    // member.
    std::vector<std::shared_ptr<SDBSmartGroup>> importedGroups() {
        return lktest::membersOf<SDBSmartGroup>(*importer_->listingDataController()->smartGroupsRootGroup());
    }
    // Made while the fixture is constructed, after old_ of the base class and before SetUp(). Each
    // test of the fixture thus has an auctions root, an empty one if it adds nothing.
    lktest::LegacyStoreBuilder::Object auctionsRoot_ =
        old_.addGroup("TreeItemGroup", "AuctionsRootGroup", Value("AuctionsTreeCategoryGroup"));
};

}  // namespace

// Checks order, settings, members and progress in one run. The waiting list comes first, then the
// auctions tree by index, with folders entered where they stand: Prepared at 0, the auction at 1
// passed over, Nested inside the folder at 2, Titled at 3.
TEST_F(SmartGroupsStepTest, TemplateTreeGroupsThenAuctionsRootGroupsAreFiledAndEvaluated) {
    auto running = listing("Running lamp", 10);
    listing("Prepared vase", 1);
    auto auction = old_.addItem("Auction", 10);
    addAuctionsRootGroup("Prepared", ruleWith("itemState", "object", Value(1)), 0);
    old_.addToGroup(auctionsRoot_, auction, 1);
    addAuctionsRootGroup("Titled", ruleWith("title", "string", Value("vase"), 0), 3);
    // A folder of the auctions tree between them, with a smart group of its own.
    auto folder = old_.addGroup("TreeItemGroup", "Older");
    // Filed after Titled but at index 2, so finding Nested before Titled shows that the index
    // decides, not the order in which the rows were made.
    old_.addToGroup(auctionsRoot_, folder, 2);
    auto nested = old_.addGroup("SmartGroup", "Nested");
    nested->setValue("smartRuleData", Value(ruleWith("itemState", "object", Value(1))));
    old_.addToGroup(folder, nested, 0);
    openOldStore();
    // What the listing step met in the old template tree: one group of items, sorted by end time.
    importer_->listingSmartGroupsToImport().push_back(
        Value(oldGroup("Running", ruleWith("itemState", "object", Value(11)), 0, "endTimeCompare:")));
    size_t before = importedGroups().size();
    importer_->setImportStep(4);
    importer_->importSmartGroupsWithDataManager(proxy_);

    auto groups = importedGroups();
    ASSERT_EQ(groups.size(), before + 4);
    std::vector<std::shared_ptr<SDBSmartGroup>> added(groups.begin() + static_cast<long>(before), groups.end());
    // Checked before the groups are dereferenced below, so that a null fails this test instead of
    // crashing the run.
    ASSERT_TRUE(added[0] && added[1] && added[2] && added[3]);
    EXPECT_EQ(added[0]->title(), "Running");
    EXPECT_EQ(added[1]->title(), "Prepared");
    EXPECT_EQ(added[2]->title(), "Nested") << "collected from inside the folder";
    EXPECT_EQ(added[3]->title(), "Titled") << "collected past the auction and the folder between the groups";
    EXPECT_EQ(added[0]->targetClassName(), "LKEbayListing");
    EXPECT_FALSE(added[0]->isExpanded());
    EXPECT_TRUE(added[1]->isExpanded());
    ASSERT_TRUE(added[0]->sortDescriptor());
    // The selector gives two keys, the end time and then the title; sortDescriptor() shows the
    // leading one.
    EXPECT_EQ(added[0]->sortDescriptor()->key(), "liveListingDetails.endTime");
    EXPECT_TRUE(added[0]->sortDescriptor()->ascending());
    EXPECT_FALSE(added[1]->sortDescriptor());
    // Evaluated at once: the old auction state 11 is the listing state 10.
    EXPECT_EQ(added[0]->foundObjectIDs(), (plat::Array{Value(running->uuid())}));
    // "Prepared vase" alone has state 1, and it alone has "vase" in its title, so each of these
    // three groups counts one listing and passes over the running lamp.
    EXPECT_EQ(added[1]->count(), 1u);
    EXPECT_EQ(added[2]->count(), 1u);
    EXPECT_EQ(added[3]->count(), 1u);

    // Four groups give four fractions within step 4, from 1/4 to 4/4. The end of the step is sent
    // separately as (4 + 1) / 11 = 5/11. The auction and the folder add no fraction of their own.
    auto expected = lktest::progressOfStep(4, {1 / 4.0, 2 / 4.0, 3 / 4.0, 4 / 4.0});
    expected.push_back(5 / 11.0);
    EXPECT_EQ(proxy_->values, expected);
    // The step empties the waiting list, so a second run would not take these groups from it
    // again.
    EXPECT_TRUE(importer_->listingSmartGroupsToImport().empty());
}

TEST_F(SmartGroupsStepTest, ListingsInTheTrashAreNoMembers) {
    auto kept = listing("Kept vase", 1);
    // Both vases have the state the rule asks for, so the trash alone tells them apart.
    auto thrown = listing("Thrown vase", 1);
    auto controller = importer_->listingDataController();
    controller->addItem(thrown, controller->trashGroup(), false, true);
    openOldStore();
    importer_->listingSmartGroupsToImport().push_back(
        Value(oldGroup("Prepared", ruleWith("itemState", "object", Value(1)))));
    importer_->importSmartGroupsWithDataManager(proxy_);

    auto groups = importedGroups();
    // The new group is filed behind those already there, so back() is the one to look at.
    ASSERT_TRUE(!groups.empty() && groups.back());
    EXPECT_EQ(groups.back()->foundObjectIDs(), (plat::Array{Value(kept->uuid())}));
}

// The auctions root is empty and nothing waits from the template tree, so there is no group to
// make a fraction of. The step must still send its end, 5/11, so that the progress moves on.
TEST_F(SmartGroupsStepTest, WithoutOldSmartGroupsOnlyTheStepsEndIsSent) {
    openOldStore();
    size_t before = importedGroups().size();
    importer_->setImportStep(4);
    importer_->importSmartGroupsWithDataManager(proxy_);
    EXPECT_EQ(importedGroups().size(), before);
    EXPECT_EQ(proxy_->values, std::vector<double>{5 / 11.0});
}

// Calls importListingSmartGroup() directly, where a null result means that the group was left out.
// Each call also has to add one entry to the journal.
TEST_F(SmartGroupsStepTest, GroupsOfSalesAndRulesWithoutPredicateAreLeftOut) {
    openOldStore();
    EXPECT_FALSE(importer_->importListingSmartGroup(
        *oldGroup("Sales", ruleWith("itemState", "object", Value(10)), kLKSmartGroupMode_transactions)));
    EXPECT_FALSE(importer_->importListingSmartGroup(*oldGroup("Visited", ruleWith("hitCount", "number", Value(5)))))
        << "a condition the listings cannot express";
    // A rule without atoms gives no predicate. The group is dropped rather than turned into one
    // that matches every listing.
    EXPECT_FALSE(importer_->importListingSmartGroup(*oldGroup("Empty", std::make_shared<LKRule>())));
    EXPECT_FALSE(importer_->importListingSmartGroup(
        *oldGroup("Other seller", ruleWith("startedAccountID", "string", Value("STRANGER")))))
        << "an account the mapping does not know";
    EXPECT_FALSE(importer_->importListingSmartGroup(*oldGroup("Odd", ruleWith("shoeSize", "number", Value(9)))))
        << "a key neither the table nor a listing knows";
    // The title is a property listings have, so it is the matching type 7, set below, that keeps
    // this rule from being expressed.
    auto twisted = ruleWith("title", "string", Value("vase"));
    twisted->matchingType = 7;
    EXPECT_FALSE(importer_->importListingSmartGroup(*oldGroup("Twisted", twisted))) << "an unknown matching type";

    // Each one is named in the journal, the group of sales for another reason than the rules.
    std::vector<std::string> journaled;
    std::set<std::string> reasons;
    // The titles are collected in the order of the calls, six in all, while the set keeps each
    // reason once: one for the group of sales and one shared by the five rules.
    for (const Value& entry : importer_->journal()->itemsNotImported()) {
        EXPECT_EQ(entry["kind"], Value(Lotkeeper6Importer::kSmartGroupJournalKind));
        journaled.push_back(entry["title"].stringValue());
        reasons.insert(entry["reason"].stringValue());
    }
    EXPECT_EQ(journaled, (std::vector<std::string>{"Sales", "Visited", "Empty", "Other seller", "Odd", "Twisted"}));
    EXPECT_EQ(reasons.size(), 2u);
}

TEST_F(SmartGroupsStepTest, GroupsLeftOutDoNotStopTheStep) {
    auto lamp = listing("Lamp", 10);
    openOldStore();
    auto twisted = ruleWith("title", "string", Value("lamp"));
    twisted->matchingType = 7;
    // The group that can be imported stands last, so the step has to get past two failures to
    // reach it.
    for (auto group : {oldGroup("Twisted", twisted), oldGroup("Odd", ruleWith("shoeSize", "number", Value(9))),
                       oldGroup("Lamps", ruleWith("title", "string", Value("lamp"), 0))}) {
        importer_->listingSmartGroupsToImport().push_back(Value(group));
    }
    size_t before = importedGroups().size();
    importer_->setImportStep(4);
    importer_->importSmartGroupsWithDataManager(proxy_);

    auto groups = importedGroups();
    ASSERT_EQ(groups.size(), before + 1);
    ASSERT_TRUE(groups.back());
    EXPECT_EQ(groups.back()->title(), "Lamps");
    EXPECT_EQ(groups.back()->foundObjectIDs(), (plat::Array{Value(lamp->uuid())}));
    EXPECT_EQ(importer_->journal()->itemsNotImported().size(), 2u);
    // Groups left out count in the progress too: one group of three is filed, yet the fractions
    // run from 1/3 to 3/3.
    auto expected = lktest::progressOfStep(4, {1 / 3.0, 2 / 3.0, 3 / 3.0});
    expected.push_back(5 / 11.0);
    EXPECT_EQ(proxy_->values, expected);
}

TEST_F(SmartGroupsStepTest, ValueTranslationLastsWhileSomeImportHasItsStoreOpen) {
    // A lambda, so that each check asks for the translation anew and sees what opening or closing
    // an importer has changed in between.
    auto translated = [] { return LKRuleAtom::translateValue(Value("OLD"), "startedAccountID"); };
    EXPECT_EQ(translated(), Value("NEW"));
    {
        // A second importer opens and gives up its own store while the fixture's store stays open.
        // The block also destroys it, so both discardDatabase() and the destructor have run before
        // the next check.
        Lotkeeper6Importer other;
        ASSERT_TRUE(other.setupDatabaseAndControllersWithDisabledFullTextIndexer(true));
        other.discardDatabase();
    }
    EXPECT_EQ(translated(), Value("NEW")) << "another import's end leaves this one's translation";
    // Now the last open store is given up. From here on an old account must give nil and not its
    // old text passed through.
    importer_->discardDatabase();
    EXPECT_TRUE(translated().isNil()) << "nothing outside an import translates old accounts";
    EXPECT_TRUE(LKRuleAtom::translateValue(Value("OLD#5"), "storeCategoryIdentifier").isNil());
}

// Guards the translation table against key paths whose first part the listing class does not have.
// It reads the table alone and needs no importer, hence a plain TEST without the fixture.
TEST(SmartGroupsTranslationTableTest, EveryKeyPathIsOneOfTheListings) {
    const plat::Dictionary table = LKRuleAtom::templatePropertyTranslations();
    ASSERT_FALSE(table.empty()) << "the resource is found and readable";
    const std::set<std::string> types{"itemToListingState", "storeCategoryIdentifier", "startedAccountID"};
    for (const auto& [oldKey, entry] : table) {
        SCOPED_TRACE(oldKey);
        Value e = entry;
        ASSERT_TRUE(e.isDictionary());
        // An unsupported entry stands for a condition that listings cannot express, so it has no
        // path to check.
        if (e["unsupported"].boolValue()) continue;
        std::string path = e["predicateKeyPath"].stringValue();
        // An entry without a path of its own keeps the old key as the key path.
        if (path.empty()) path = oldKey;
        // The part before the first dot is looked up as a property of the listing:
        // liveListingDetails.bidCount is checked as liveListingDetails. Without a dot, find()
        // gives npos and substr() takes the whole path.
        EXPECT_TRUE(LKEbayListing::classInfo().property(path.substr(0, path.find('.')))) << path;
        if (!e["translationType"].isNil()) {
            EXPECT_TRUE(types.contains(e["translationType"].stringValue()));
        }
    }
}

TEST_F(SmartGroupsStepTest, AccountsAndStoreCategoriesOfConditionsAreTranslated) {
    openOldStore();
    struct Case {
        const char* key;
        const char* oldValue;
        const char* keyPath;
        const char* newValue;
    };
    // In a store category the account before the # is mapped and the rest is kept, so "OLD#123"
    // becomes "NEW#123". The two category keys are renamed as well, while startedAccountID keeps
    // its name.
    for (const Case& c : {Case{"startedAccountID", "OLD", "startedAccountID", "NEW"},
                          Case{"storeCategoryIdentifier", "OLD#123", "primaryStoreCategoryIdentifier", "NEW#123"},
                          Case{"storeCategory2Identifier", "OLD#7", "secondaryStoreCategoryIdentifier", "NEW#7"}}) {
        SCOPED_TRACE(c.key);
        auto group = importer_->importListingSmartGroup(*oldGroup("G", ruleWith(c.key, "string", Value(c.oldValue))));
        ASSERT_TRUE(group);
        auto expected = SDBPredicate::predicateWithFormatList(
            "%K == %@", {Value(c.keyPath), Value(c.newValue)});
        // Even a single condition is wrapped in an AND, so the expected predicate gets the same
        // wrapping before the two formats are compared as text.
        EXPECT_EQ(group->predicate()->predicateFormat(),
                  SDBCompoundPredicate::andPredicateWithSubpredicates({expected})->predicateFormat());
    }
    // The account before the # is unknown, so the value has no translation and the whole group is
    // left out.
    EXPECT_FALSE(importer_->importListingSmartGroup(
        *oldGroup("G", ruleWith("storeCategoryIdentifier", "string", Value("STRANGER#5")))));
}

// Each selector named here gives its own key and then a second one that settles ties: the title,
// or the listing state where the title already leads. A missing selector and an empty one both
// give no keys.
TEST_F(SmartGroupsStepTest, SortSelectorsGiveTwoAscendingKeys) {
    using Keys = std::vector<std::string>;
    const std::pair<std::optional<std::string>, Keys> cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {"compareByState:", {"listingState", "title"}},
        {"compareByBidCount:", {"liveListingDetails.bidCount", "title"}},
        {"endTimeCompare:", {"liveListingDetails.endTime", "title"}},
        {"compareByTitle:", {"title", "listingState"}},
    };
    for (const auto& [selector, keys] : cases) {
        SCOPED_TRACE(selector.value_or("(none)"));
        Keys got;
        for (const auto& d : Lotkeeper6Importer::sortDescriptorsFromSortSelector(selector)) {
            EXPECT_TRUE(d->ascending());
            got.push_back(d->key());
        }
        EXPECT_EQ(got, keys);
    }
}

TEST_F(SmartGroupsStepTest, TheSampleStoresGroupsOverItemsArriveAfterItsListings) {
    const std::string path = dir_.file("sample/Lotkeeper.sqlite");
    std::filesystem::create_directories(dir_.file("sample"));
    lktest::LegacyStoreBuilder::buildSampleStore(path);
    auto manager = LKAuctionDataManager::create();
    manager->setDatabasePath(path);
    // The smart-group step takes no manager as an argument, so the importer has to be given the
    // sample store's manager beforehand.
    importer_->setAuctionDataManager(manager);
    // The listing step must run first: it makes the listings the groups are evaluated over and
    // collects the smart groups of the old template tree for the next step.
    importer_->importTemplatesWithDataManager(*manager, proxy_);
    size_t before = importedGroups().size();
    importer_->importSmartGroupsWithDataManager(proxy_);

    auto groups = importedGroups();
    ASSERT_EQ(groups.size(), before + 2);
    auto titled = groups[before];
    auto ended = groups[before + 1];
    ASSERT_TRUE(titled && ended);
    EXPECT_EQ(titled->title(), "Templates");
    EXPECT_EQ(ended->title(), "Ended");
    std::vector<std::string> members;
    for (const auto& proxy : titled->foundObjects()) members.push_back(proxy->valueForKey("title").stringValue());
    EXPECT_EQ(members, (std::vector<std::string>{"Template A", "Template B", "Template C"}));
    // The old ended state 20 is the listing state 20: the listings whose auctions ended unsold.
    members.clear();
    for (const auto& proxy : ended->foundObjects()) members.push_back(proxy->valueForKey("title").stringValue());
    // Sorted here so that the check is about which listings are members and not about the order
    // the group lists them in.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"Auction 1", "Template A", "Template B"}));
    // The old sales group of the template tree is named in the journal, with why it stayed behind.
    auto left = importer_->journal()->itemsNotImported();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["kind"], Value(Lotkeeper6Importer::kSmartGroupJournalKind));
    EXPECT_EQ(left[0]["title"], Value("Expensive"));
}

TEST_F(SmartGroupsStepTest, GroupsSortedByBidCountOrEndTimeListTheirListingsInThatOrder) {
    // Listings made in another order than either sort: bids 7, 2, 5; ends at 300, 100, 200.
    std::vector<std::shared_ptr<LKEbayLiveListingsDetails>> details;
    const std::pair<const char*, std::pair<int64_t, double>> made[] = {
        {"Lamp", {7, 300}}, {"Vase", {2, 100}}, {"Clock", {5, 200}}};
    for (const auto& [title, values] : made) {
        auto l = listing(title, 10);
        auto d = LKEbayLiveListingsDetails::create(context());
        l->setLiveListingDetails(d);
        d->setBidCount(values.first);
        d->setEndTime(plat::Date(values.second));
        details.push_back(d);
    }
    openOldStore();
    auto titles = [](const std::shared_ptr<SDBSmartGroup>& group) {
        // Dropping the kept result makes foundObjects() work it out again, so each call shows the
        // order as it is at that moment.
        group->setFoundObjects(std::nullopt);  // sorted anew from the indexes
        std::vector<std::string> out;
        for (const auto& proxy : group->foundObjects()) out.push_back(proxy->valueForKey("title").stringValue());
        return out;
    };
    // The old state 11 becomes the listing state 10, so all three listings are members of both
    // groups and the sort key is the only difference.
    auto byBids = importer_->importListingSmartGroup(
        *oldGroup("By bids", ruleWith("itemState", "object", Value(11)), 0, "compareByBidCount:"));
    auto byEnd = importer_->importListingSmartGroup(
        *oldGroup("By end", ruleWith("itemState", "object", Value(11)), 0, "endTimeCompare:"));
    ASSERT_TRUE(byBids && byEnd);
    // The step itself is not run here, so the test files the two groups before it reads their
    // members.
    importer_->listingDataController()->addNewSmartGroup(byBids, true);
    importer_->listingDataController()->addNewSmartGroup(byEnd, true);
    // Bids of 2, 5, 7 and ends at 100, 200, 300 happen to give the same order, so the changes
    // below are needed to tell the two sorts apart.
    EXPECT_EQ(titles(byBids), (std::vector<std::string>{"Vase", "Clock", "Lamp"}));
    EXPECT_EQ(titles(byEnd), (std::vector<std::string>{"Vase", "Clock", "Lamp"}));

    // A change inside the live details moves the listing in the order.
    details[0]->setBidCount(1);
    details[1]->setEndTime(plat::Date(400));
    // The bids are now Lamp 1, Vase 2, Clock 5 and the ends Clock 200, Lamp 300, Vase 400. The
    // orders differ, which shows that each group follows its own key.
    EXPECT_EQ(titles(byBids), (std::vector<std::string>{"Lamp", "Vase", "Clock"}));
    EXPECT_EQ(titles(byEnd), (std::vector<std::string>{"Clock", "Lamp", "Vase"}));
}
