/*
 * Exercises stored records through their whole life: what a class declares, creation, access by
 * name, equality, copying, release and reload. Each test gets its own store fixture and creates
 * records in that fixture's context, which registers them under a storage key and writes them out.
 * Releasing the last strong reference is itself an action here, since it can save or delete a
 * record. Several tests therefore keep only the key, let an inner block end, and then ask the
 * context what is left.
 */
#include "QFLevelDB/Sources/SDBObject.h"

#include <gtest/gtest.h>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"
#include "tests/QFLevelDB/Sources/TestRecords.h"
#include "tests/support/StoreFixture.h"

namespace {

using namespace storetest;
using Names = std::vector<std::string>;

// An unordered set has no fixed iteration order, so names are sorted before they are compared with
// a literal list. The order is by character code, so "Price" comes before "itemID".
Names sorted(const std::unordered_set<std::string>& set) {
    Names names(set.begin(), set.end());
    std::sort(names.begin(), names.end());
    return names;
}

class SDBObjectTest : public testing::Test {
protected:
    // Runs before each test, so registerTestRecords() is called many times in one process.
    void SetUp() override {
        plat::setSyslogEnabled(false);
        registerTestRecords();
    }
    lktest::StoreFixture store;
    // Asks the fixture on each call instead of keeping a pointer, so a test that closes and
    // reopens the store goes on with whatever context the fixture then holds.
    const std::shared_ptr<SDBContext>& context() { return store.context(); }
};

TEST_F(SDBObjectTest, ClassDeclarationsGiveTheNameSets) {
    EXPECT_EQ(sorted(Empty::classInfo().propertyNamesToPersist()), (Names{"uuid"}));
    // hash and superclass are never stored, whatever a class declares; a read-only derived value neither.
    EXPECT_EQ(Listing::classInfo().propertyNamesToPersistSorted(),
              (Names{"itemID", "owned", "parts", "Price", "quantity", "shared", "skipped", "uuid"}));
    // totalValue is indexed although it is missing from the persisted names above: an index entry
    // can come from a computed value that is not stored in the record.
    EXPECT_EQ(sorted(Listing::classInfo().propertyNamesToIndex()), (Names{"quantity", "totalValue"}));
    EXPECT_EQ(sorted(Listing::classInfo().propertyNamesToObserve()),
              (Names{"Price", "itemID", "owned", "parts", "quantity", "shared", "skipped", "totalValue", "uuid"}));
    // Changing Price must also refresh the index on totalValue. itemID feeds no indexed derived
    // value, so its list is empty.
    EXPECT_EQ(Listing::classInfo().indexedPropertiesAffectedByChangedProperty("Price"), (Names{"totalValue"}));
    EXPECT_TRUE(Listing::classInfo().indexedPropertiesAffectedByChangedProperty("itemID").empty());
    // A subclass extends what it inherits; a name it declares transient is neither stored nor observed.
    const auto& special = SpecialListing::classInfo();
    EXPECT_FALSE(special.propertyNamesToPersist().contains("itemID"));
    EXPECT_FALSE(special.propertyNamesToObserve().contains("itemID"));
    EXPECT_TRUE(special.propertyNamesToPersist().contains("extra"));
    EXPECT_TRUE(special.propertyNamesToIndex().contains("quantity"));
    EXPECT_TRUE(special.isSubclassOf(Listing::classInfo()));
    EXPECT_TRUE(special.conformsToProtocol("SDBSynchContainer"));
    EXPECT_FALSE(Item::classInfo().propertyNamesToPersist().contains("note"));
    EXPECT_TRUE(Item::classInfo().propertyNamesForFulltextSearch().contains("title"));
    EXPECT_TRUE(Item::classInfo().instancesShouldAutoDelete());
    EXPECT_FALSE(Keeper::classInfo().instancesShouldAutoDelete());
    // Only the first letter is raised and the rest is kept, so "itemID" becomes "setItemID:". An
    // empty name gives an empty selector, not "set:".
    EXPECT_EQ(sdb::ClassInfo::selectorForPropertySetter("uuid"), "setUuid:");
    EXPECT_EQ(sdb::ClassInfo::selectorForPropertySetter("itemID"), "setItemID:");
    EXPECT_EQ(sdb::ClassInfo::selectorForPropertySetter(""), "");
}

// A change reads the derived values it moves from the class's view of the property, not by name: both must agree
// for every registered class, inherited declarations included.
TEST_F(SDBObjectTest, EveryPropertyCarriesTheDerivedValuesItsChangeMoves) {
    for (const sdb::ClassInfo* info : sdb::ClassRegistry::shared().allClasses()) {
        for (const sdb::ClassProperty* property : info->properties()) {
            SCOPED_TRACE(info->name() + "." + property->name);
            // Inherited properties are included in this loop, so each class must hold its own view
            // of them with itself as owner, not share the superclass's entry.
            EXPECT_EQ(property->owner, info);
            // Addresses are compared, not contents: the lookup by property and the lookup by name
            // must return the very same stored list, and an equal copy would fail.
            EXPECT_EQ(&info->indexedPropertiesAffectedByChangedProperty(*property),
                      &info->indexedPropertiesAffectedByChangedProperty(property->name));
            EXPECT_EQ(&info->indexedPropertiesAffectedThroughReference(*property),
                      &info->indexedPropertiesAffectedThroughReference(property->name));
        }
    }
    // A superclass's view of an inherited property gives the subclass's own declarations, found by name.
    const sdb::ClassProperty* price = Listing::classInfo().property("Price");
    ASSERT_NE(price, nullptr);
    // This property is owned by Listing while the question goes to SpecialListing, so the answer
    // must come from the class asked, not from the property's owner. Contents are compared here,
    // not addresses.
    EXPECT_EQ(SpecialListing::classInfo().indexedPropertiesAffectedByChangedProperty(*price),
              SpecialListing::classInfo().indexedPropertiesAffectedByChangedProperty("Price"));
}

TEST_F(SDBObjectTest, NewRecordIsRegisteredStoredAndCountedAtZero) {
    auto item = Item::create(context());
    ASSERT_TRUE(item);
    // The usual text form of a UUID: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(item->uuid().size(), 36u);
    EXPECT_EQ(item->storageKey(), "/obj/TestItem/" + item->uuid());
    EXPECT_TRUE(item->isRegistered());
    EXPECT_TRUE(context()->dataForStorageKey(item->storageKey()).has_value());
    EXPECT_TRUE(context()->dataForStorageKey("/class/TestItem").has_value());
    // A new record's zero count lives in the context's cache only. No "/refCount/" entry exists
    // yet, which tells a count that was never stored from one stored as zero.
    EXPECT_TRUE(context()->persistenReferenceCountIsCachedForStorageKey(item->storageKey()));
    EXPECT_EQ(item->persistentReferenceCount(), 0);
    EXPECT_FALSE(context()->dataForStorageKey("/refCount/" + item->uuid()).has_value());
    EXPECT_FALSE(item->isDirty());
    // Values set by a subclass initialiser after registration make the record dirty.
    auto listing = Listing::create(context());
    EXPECT_TRUE(listing->isDirty());
    EXPECT_EQ(listing->quantity(), 1);
}

TEST_F(SDBObjectTest, ValuesByNameUseTheAccessors) {
    auto item = Item::create(context());
    EXPECT_TRUE(item->setValueForKey(plat::Value(7), "count"));
    EXPECT_EQ(item->count(), 7);
    // Computed from count, 2 * 7 = 14. It has no setter, so setting it by name returns false, just
    // as an unknown name does.
    EXPECT_EQ(item->valueForKey("doubledCount"), plat::Value(14));
    EXPECT_FALSE(item->setValueForKey(plat::Value(1), "doubledCount"));
    EXPECT_FALSE(item->setValueForKey(plat::Value(1), "nothing"));
    EXPECT_TRUE(item->valueForKey("nothing").isNil());
    // The type codes show that a value read by name keeps its property's own type: 'B' is a bool
    // and 'Q' an unsigned 64-bit integer, so neither collapses into a plain int.
    EXPECT_EQ(item->valueForKey("flag").number()->typeCode(), 'B');
    EXPECT_EQ(item->valueForKey("ubig").number()->typeCode(), 'Q');
    auto child = Item::create(context());
    child->setTitle("inner");
    item->setChild(child);
    EXPECT_EQ(item->valueForKeyPath("child.title"), plat::Value("inner"));
}

TEST_F(SDBObjectTest, EqualityAndHashFollowClassAndUuid) {
    auto item = Item::create(context());
    auto proxy = item->proxy();
    ASSERT_TRUE(proxy);
    // Equality is checked from both sides because record and proxy are different objects that can
    // each be the receiver. Their hashes must match too, or a hashed collection holding one would
    // not find the other.
    EXPECT_TRUE(item->isEqualTo(*proxy));
    EXPECT_TRUE(proxy->isEqualTo(*item));
    EXPECT_EQ(item->hash(), proxy->hash());
    auto other = Empty::create(context());
    // Same uuid but another class: the uuid alone does not make two records equal.
    other->setUuid(item->uuid());
    EXPECT_FALSE(item->isEqualTo(*other));
    EXPECT_EQ(plat::Value(item), plat::Value(proxy));
}

TEST_F(SDBObjectTest, CopyMakesNewRecordsDownTheTree) {
    auto listing = Listing::create(context());
    auto shared = Item::create(context());
    auto skipped = Item::create(context());
    auto owned = Item::create(context());
    owned->setTitle("owned");
    listing->setShared(shared);
    listing->setSkipped(skipped);
    // Set through a proxy, so the copy has to reach the record behind the reference to duplicate
    // it.
    listing->setOwned(owned->proxy());
    plat::Array parts;
    for (int i = 0; i < 3; ++i) {
        auto part = Item::create(context());
        // Each part carries its position as its count, so the loop below can tell that the copied
        // parts keep their order.
        part->setCount(i);
        parts.push_back(plat::Value(part));
    }
    listing->setParts(parts);
    listing->setItemID("42");

    auto copy = std::dynamic_pointer_cast<Listing>(listing->copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->uuid(), listing->uuid());
    EXPECT_EQ(copy->itemID(), "42");
    EXPECT_EQ(copy->shared(), listing->shared());  // assigned: the very same record
    EXPECT_FALSE(copy->skipped());                 // skipped: left as the initialiser made it
    ASSERT_TRUE(copy->owned().get());
    EXPECT_NE(copy->owned().uuid(), owned->uuid());
    EXPECT_EQ(copy->owned()->title(), "owned");
    ASSERT_EQ(copy->parts().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        auto part = sdb::Ref<Item>::fromValue(copy->parts()[i]);
        EXPECT_NE(part.uuid(), sdb::Ref<Item>::fromValue(parts[i]).uuid());
        EXPECT_EQ(part->count(), i);
    }
    EXPECT_EQ(listing->itemID(), "42");
}

TEST_F(SDBObjectTest, DetachedCopyKeepsIdentitiesOutsideTheStore) {
    auto listing = Listing::create(context());
    auto owned = Item::create(context());
    listing->setOwned(owned);
    // No record is stored under this key, so the reference cannot be resolved when the detached
    // copy is made.
    listing->setShared(context()->proxyObjectForStorageKey("/obj/TestItem/gone", true));
    auto detached = std::dynamic_pointer_cast<Listing>(listing->detachedCopy());
    ASSERT_TRUE(detached);
    EXPECT_TRUE(detached->isDetachedCopy());
    EXPECT_FALSE(detached->context());
    EXPECT_EQ(detached->uuid(), listing->uuid());
    EXPECT_EQ(detached->owned().uuid(), owned->uuid());
    EXPECT_TRUE(detached->owned()->isDetachedCopy());
    EXPECT_FALSE(detached->shared());  // a reference to a missing record becomes nil
    detached->setItemID("changed");    // changes nothing in the store
    EXPECT_NE(listing->itemID(), "changed");
    // Copying a detached copy throws and does not return null, so callers must copy from the
    // record that has a context.
    EXPECT_THROW(detached->copy(), qf::InternalInconsistency);
}

TEST_F(SDBObjectTest, ReleaseDeletesOnlyUnreferencedAutoDeletingRecords) {
    // Only key strings leave the block. The records' last strong references go at its closing
    // brace, and that release is what the checks below observe.
    std::string fresh, referenced, kept, deletedTwice;
    {
        auto a = Item::create(context());
        fresh = a->storageKey();
        auto b = Item::create(context());
        referenced = b->storageKey();
        b->setPersistentReferenceCount(1);
        auto c = Keeper::create(context());
        kept = c->storageKey();
    }
    EXPECT_FALSE(context()->dataForStorageKey(fresh).has_value());
    EXPECT_TRUE(context()->dataForStorageKey(referenced).has_value());
    EXPECT_TRUE(context()->dataForStorageKey(kept).has_value());

    int deletions = 0;
    // The observer is limited to this context. Below, the record is deleted twice by hand and then
    // released with a zero count, which gives three chances for a notification, and one is
    // expected.
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        kSDBContextObjectDeletedNotifcation, context().get(), [&](const plat::Notification&) { ++deletions; });
    {
        auto d = Item::create(context());
        context()->deleteObjectFromDatabase(*d);
        context()->deleteObjectFromDatabase(*d);
    }
    EXPECT_EQ(deletions, 1);
}

TEST_F(SDBObjectTest, StoredZeroCountDoesNotDeleteAfterReopen) {
    std::string key;
    {
        auto item = Item::create(context());
        key = item->storageKey();
        // The count goes 0, 1, 0, so it ends at zero after having really changed, unlike the
        // untouched zero of a new record.
        item->setPersistentReferenceCount(0);
        item->incrementPersistentReferenceCount();
        item->setPersistentReferenceCount(0);
        // Closed while the item is still held, so the item's release comes after the store has
        // gone.
        store.close();
    }
    store.reopen();
    {
        auto item = context()->objectForStorageKey(key);
        ASSERT_TRUE(item);
        // The loaded item also has a zero count when this block ends, yet the record must survive.
        // Zero after a reload is not treated like the zero of the fresh record that is deleted on
        // release.
        EXPECT_EQ(item->persistentReferenceCount(), 0);
    }
    EXPECT_TRUE(context()->dataForStorageKey(key).has_value());
}

TEST_F(SDBObjectTest, DirtyRecordIsSavedWhenReleased) {
    std::string key;
    {
        auto item = Item::create(context());
        // Without a count of 1 the release would delete the record, and there would be nothing to
        // show that it was saved.
        item->setPersistentReferenceCount(1);
        key = item->storageKey();
        item->setTitle("kept");
        EXPECT_TRUE(item->isDirty());
    }
    // The release must both write the record and clear its dirty mark under this key; the load
    // that follows then gets the title from what was saved.
    EXPECT_FALSE(context()->registeredObjectWithStorageKeyIsDirty(key));
    auto loaded = std::dynamic_pointer_cast<Item>(context()->objectForStorageKey(key));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->title(), "kept");
}

}  // namespace
