// Outline groups: both sides of membership, reference counts, deep walks, parents and deep copies.
#include <gtest/gtest.h>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "model/listings/LKListingClasses.h"
#include "model/organisation/LKOrganisationClasses.h"
#include "model/organisation/LKOutlineGroup.h"
#include "model/organisation/LKTextBlock.h"
#include "platform/QFError.h"
#include "tests/support/StoreFixture.h"

namespace {

using Node = LKOutlineGroup::Node;

// The framework builds a new fixture for each test, so no record leaks from one test to the next.
// Members are destroyed in reverse order, so the records in keep are let go before the store they
// belong to.
class LKOutlineGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        lk::registerListingClasses();
        lk::registerOrganisationClasses();
    }
    // The group is also put in keep, so it stays loaded even when a test passes the result
    // straight on, as in addChild(block("b")), and holds no pointer of its own.
    std::shared_ptr<LKOutlineGroup> group(const std::string& title) {
        auto g = LKOutlineGroup::create(store.context(), title);
        keep.push_back(g);
        return g;
    }
    std::shared_ptr<LKTextBlock> block(const std::string& name) {
        auto b = LKTextBlock::create(store.context());
        b->setName(name);
        keep.push_back(b);
        return b;
    }
    // This is the persistent count the context holds for the storage key, not the number of shared
    // pointers. A record can be held by keep and still have a count of 0.
    int64_t count(const SDBObject& record) { return store.context()->referenceCountForStorageKey(record.storageKey()); }
    // Entries are read as Referable, so the list is compared by identity and order, whether an
    // entry is a proxy or a full record.
    static std::vector<std::string> uuidsOf(const plat::Array& nodes) {
        std::vector<std::string> uuids;
        for (const auto& v : nodes) uuids.push_back(v.objectAs<sdb::Referable>()->uuid());
        return uuids;
    }

    lktest::StoreFixture store;
    std::vector<std::shared_ptr<SDBObject>> keep;
};

TEST_F(LKOutlineGroupTest, AddAndRemoveKeepBothSidesAndTheCountInStep) {
    auto root = group("Root");
    auto a = block("a");
    // The block itself is handed in, but what the group stores and returns is a plain proxy for
    // it, not a copied one; insertChild turns copied proxies away.
    Node proxy = root->addChild(a);
    EXPECT_TRUE(proxy->isProxy());
    EXPECT_FALSE(proxy->isCopiedProxy());
    EXPECT_EQ(a->parentGroupUUID(), root->uuid());
    EXPECT_EQ(count(*a), 1);
    EXPECT_EQ(root->childCount(), 1u);
    // addChild refuses a node that is already a member, while insertChild accepts it again.
    EXPECT_THROW(root->addChild(a), qf::InternalInconsistency);

    // What reached the disk: the group lists the member and the member names its group.
    const std::string rootKey = root->storageKey(), blockKey = a->storageKey();
    // The keys were copied out first because the records that hold them are let go here. With no
    // pointer left, the objects looked up after reopening have to come from the store.
    keep.clear();
    root.reset();
    a.reset();
    // The test calls no save before this point, so what is read back below was written by addChild
    // itself, for the group as well as for the block.
    auto context = store.reopen();
    auto loaded = std::dynamic_pointer_cast<LKOutlineGroup>(context->objectForStorageKey(rootKey));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->childCount(), 1u);
    EXPECT_EQ(loaded->childAtIndex(0)->storageKey(), blockKey);
    auto member = std::dynamic_pointer_cast<LKTextBlock>(context->objectForStorageKey(blockKey));
    ASSERT_TRUE(member);
    EXPECT_EQ(member->parentGroupUUID(), loaded->uuid());

    member->incrementPersistentReferenceCount();  // held elsewhere too, so removal does not delete it
    loaded->removeChild(member);
    EXPECT_EQ(loaded->childCount(), 0u);
    EXPECT_EQ(member->parentGroupUUID(), std::nullopt);
    // Membership gave 1 and the extra increment made it 2. Removal takes back only the
    // membership's share, so 1 remains.
    EXPECT_EQ(count(*member), 1);
    // Removing a node that is no longer a member is an error, not a silent no-op.
    EXPECT_THROW(loaded->removeChild(member), qf::InternalInconsistency);
}

TEST_F(LKOutlineGroupTest, InsertPositionsAndCopiedProxies) {
    auto root = group("Root");
    auto a = block("a"), b = block("b"), c = block("c"), d = block("d");
    // A new group has no child array at all, which is different from an empty one. The first
    // insert must therefore cope with nil.
    EXPECT_FALSE(root->children().has_value());
    root->insertChild(a, 5);                 // into nil children: creates the array
    root->insertChild(b, 0);                 // before a
    root->insertChild(c, root->childCount());  // equal to the count: appends
    root->insertChild(d, NSNotFound);
    // Traced through the four inserts: [a], then [b, a], then [b, a, c] because the index 2 equals
    // the count, then [b, a, c, d] because NSNotFound also means append.
    EXPECT_EQ(uuidsOf(*root->children()), (std::vector<std::string>{b->uuid(), a->uuid(), c->uuid(), d->uuid()}));
    EXPECT_EQ(root->indexOfChild(*c), 2u);
    // The same constant serves as the answer for a node that is not a member, so a caller that
    // feeds this result back into insertChild would append.
    EXPECT_EQ(root->indexOfChild(*group("elsewhere")), NSNotFound);

    auto copied = a->proxyCopy();
    // A copied proxy is refused at each of the three entry points. The bulk insert is checked too,
    // since it takes a list and could otherwise let one through.
    EXPECT_THROW(root->insertChild(copied, 0), qf::InternalInconsistency);
    EXPECT_THROW(root->addChild(copied), qf::InternalInconsistency);
    EXPECT_THROW(root->insertChildren({copied}, 0), qf::InternalInconsistency);
}

TEST_F(LKOutlineGroupTest, InsertChildrenKeepsOrderAtTheIndex) {
    auto root = group("Root");
    auto a = block("a"), b = block("b"), c = block("c");
    root->addChild(a);
    // The index is where the first node goes and the others follow it: b lands at 0, c at 1, and a
    // moves from 0 to 2. Inserting each one at index 0 would give c before b.
    auto proxies = root->insertChildren({b, c}, 0);
    ASSERT_EQ(proxies.size(), 2u);
    EXPECT_EQ(uuidsOf(*root->children()), (std::vector<std::string>{b->uuid(), c->uuid(), a->uuid()}));
    EXPECT_EQ(b->parentGroupUUID(), root->uuid());
    EXPECT_EQ(count(*c), 1);
}

TEST_F(LKOutlineGroupTest, MembershipFollowsEveryWayTheMemberListChanges) {
    auto root = group("Root");
    auto a = block("a"), b = block("b"), c = block("c");
    // Asking before any child exists must answer false, although the child array is still nil.
    EXPECT_FALSE(root->containsChild(*a));
    root->addChild(a);
    root->insertChild(b, 0);
    // Asked through another proxy of the same record, and through the record.
    EXPECT_TRUE(root->containsChild(*store.context()->proxyObjectForStorageKey(a->storageKey())));
    EXPECT_TRUE(root->containsChild(*b));
    EXPECT_FALSE(root->containsChild(*c));

    // Inserting does not test for duplicates; removing takes every copy.
    root->insertChild(a, 0);
    // The list is now [a, b, a], and the lookup answers the first of the two positions.
    EXPECT_EQ(root->indexOfChild(*a), 0u);
    root->removeChild(a);
    EXPECT_FALSE(root->containsChild(*a));
    // Both entries of a are gone after one call, and b between them is left alone.
    EXPECT_EQ(uuidsOf(*root->children()), std::vector<std::string>{b->uuid()});

    // A list set from outside replaces what the group knew.
    root->setChildren(plat::Array{plat::Value(std::static_pointer_cast<plat::Object>(c->proxy()))});
    // This and the next check fail if the group answers from knowledge gathered for the former
    // list instead of the one just set.
    EXPECT_TRUE(root->containsChild(*c));
    EXPECT_FALSE(root->containsChild(*b));
    // addChild throws for a member, so this call also proves that the group has forgotten b from
    // the list before.
    root->addChild(b);
    EXPECT_EQ(uuidsOf(*root->children()), (std::vector<std::string>{c->uuid(), b->uuid()}));

    // A group read back from the store knows its members.
    root->save();
    const std::string rootKey = root->storageKey(), bKey = b->storageKey(), aKey = a->storageKey();
    keep.clear();
    root.reset();
    a.reset();
    b.reset();
    c.reset();
    auto context = store.reopen();
    auto loaded = std::dynamic_pointer_cast<LKOutlineGroup>(context->objectForStorageKey(rootKey));
    ASSERT_TRUE(loaded);
    // The lookup uses proxies made by the new context from bare keys, so membership has to be
    // matched by the record's identity and not by pointer.
    EXPECT_TRUE(loaded->containsChild(*context->proxyObjectForStorageKey(bKey)));
    EXPECT_FALSE(loaded->containsChild(*context->proxyObjectForStorageKey(aKey)));
    EXPECT_EQ(loaded->indexOfChild(*context->proxyObjectForStorageKey(bKey)), 1u);
}

TEST_F(LKOutlineGroupTest, SkipSaveOnChildInsertsLeavesTheGroupUnsaved) {
    auto root = group("Root");
    // Saving first makes the group clean, so the dirty state checked below can only come from the
    // insert.
    root->save();
    root->setSkipSaveOnChildInserts(true);
    auto a = block("a");
    // The insert passes true just as the append below does, yet with the flag set the group stays
    // dirty.
    root->insertChild(a, 0, true);
    EXPECT_TRUE(root->isDirty());
    root->addChild(block("b"), true);  // appending saves whatever the flag says
    EXPECT_FALSE(root->isDirty());
}

TEST_F(LKOutlineGroupTest, DeepWalksAndParents) {
    // root > [x, folder > [y, inner > [z]]]
    auto root = group("Root"), folder = group("Folder"), inner = group("Inner"), elsewhere = group("Elsewhere");
    auto x = block("x"), y = block("y"), z = block("z"), stray = block("stray");
    root->addChild(x);
    root->addChild(folder);
    folder->addChild(y);
    folder->addChild(inner);
    inner->addChild(z);
    elsewhere->addChild(stray);

    // The walk is depth first, and a group comes before its own members: folder is listed, then y
    // and inner, then z inside inner.
    EXPECT_EQ(uuidsOf(root->allItemsDeep()),
              (std::vector<std::string>{x->uuid(), folder->uuid(), y->uuid(), inner->uuid(), z->uuid()}));
    // Groups are left out of this list but still walked through, otherwise y and z would be
    // missing.
    EXPECT_EQ(uuidsOf(root->allPlainItemsDeep()), (std::vector<std::string>{x->uuid(), y->uuid(), z->uuid()}));

    // One version climbs the parent links from the item, the other searches down from the root.
    // They must agree, so the same four questions go to both.
    for (bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "search" : "parent links");
        auto has = [&](const sdb::Referable& n) { return slow ? root->hasChildDeep_slow(n) : root->hasChildDeep(n); };
        EXPECT_TRUE(has(*z));
        EXPECT_TRUE(has(*inner));
        EXPECT_FALSE(has(*stray));
        // A group does not count as its own descendant.
        EXPECT_FALSE(has(*root));
    }

    // The path runs from the outermost group to the direct parent and leaves out the item: root,
    // folder, inner for z.
    auto path = root->parentGroupsForItem(z.get());
    ASSERT_TRUE(path);
    ASSERT_EQ(path->size(), 3u);
    EXPECT_EQ((*path)[0]->uuid(), root->uuid());
    EXPECT_EQ((*path)[2]->uuid(), inner->uuid());
    // An item outside the tree gives an empty answer, while a null item is a caller's error and
    // throws.
    EXPECT_FALSE(root->parentGroupsForItem(stray.get()));
    EXPECT_THROW(root->parentGroupsForItem(nullptr), qf::InternalInconsistency);

    EXPECT_EQ(root->parentGroupForItem(*z)->uuid(), inner->uuid());
    EXPECT_EQ(root->parentGroupForItem_slow(*z)->uuid(), inner->uuid());
    EXPECT_EQ(root->parentGroupForItem(*root), nullptr);
    EXPECT_EQ(root->itemEqualToItemDeep(*y)->uuid(), y->uuid());

    // A node is dropped when one of its ancestors is also in the set. inner and z both lie under
    // folder, so folder and stray remain, in the order they were given.
    auto smallest = LKOutlineGroup::smallestSetForNodes({inner, folder, stray, z});
    ASSERT_EQ(smallest.size(), 2u);
    EXPECT_EQ(smallest[0]->uuid(), folder->uuid());
    EXPECT_EQ(smallest[1]->uuid(), stray->uuid());
    // z sits two levels below folder, so looking at the direct parent alone would not find it.
    EXPECT_TRUE(LKOutlineGroup::isParentOfItemContainedInItems(*z, {x, folder}));
    EXPECT_FALSE(LKOutlineGroup::isParentOfItemContainedInItems(*stray, {x, folder}));
}

TEST_F(LKOutlineGroupTest, ParentWalkEndsOnACircleOfDamagedLinks) {
    auto a = group("A"), b = group("B");
    // Only the parent links are set, and each group names the other. A climb from a goes to b and
    // back to a without ever meeting the root, so it must notice the circle to end.
    a->setParentGroupUUID(b->uuid());
    b->setParentGroupUUID(a->uuid());
    a->save();
    b->save();
    auto root = group("Root");
    EXPECT_FALSE(root->hasChildDeep(*a));
    EXPECT_FALSE(root->parentGroupsForItem(a.get()));
}

TEST_F(LKOutlineGroupTest, TrashAnswers) {
    auto trash = group("Deleted");
    // The identifier makes this group the trash. The plain group further down has none, and it
    // gets the ordinary image and an editable title.
    trash->setIdentifier("Trashlistings");
    EXPECT_EQ(trash->outlineViewImage(), plat::Value("OV_TrashTemplate"));
    EXPECT_FALSE(trash->titleLabelEditable());
    trash->addChild(block("gone"));
    // The image depends on the content: a single member switches it from the empty to the full
    // one.
    EXPECT_EQ(trash->outlineViewImage(), plat::Value("OV_TrashFullTemplate"));
    EXPECT_EQ(trash->itemCountString(), "1");
    auto folder = group("Folder");
    EXPECT_EQ(folder->outlineViewImage(), plat::Value("OV_GroupTemplate"));
    EXPECT_TRUE(folder->titleLabelEditable());
    EXPECT_FALSE(folder->displayItemCount());
}

TEST_F(LKOutlineGroupTest, CopyDuplicatesTheSubtreeWithNewIdentities) {
    auto root = group("Root"), folder = group("Folder");
    auto a = block("a"), b = block("b");
    root->addChild(folder);
    folder->addChild(a);
    folder->addChild(b);

    auto copy = folder->copyGroup();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->uuid(), folder->uuid());
    EXPECT_EQ(copy->title(), "Folder");
    ASSERT_EQ(copy->childCount(), 2u);
    for (uint64_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Node member = copy->childAtIndex(i);
        EXPECT_TRUE(member->isProxy());
        // Members must be new records too. If the copy listed the original members, one block
        // would belong to two groups while it can name only one parent.
        EXPECT_NE(member->uuid(), folder->childAtIndex(i)->uuid());
        auto copiedBlock = std::dynamic_pointer_cast<LKTextBlock>(member->targetObject());
        ASSERT_TRUE(copiedBlock);
        EXPECT_EQ(copiedBlock->parentGroupUUID(), copy->uuid());
        EXPECT_GE(count(*copiedBlock), 1) << "a copied member must be counted, or it would be deleted";
    }
    // Copying must not move the originals: a still names the old folder, which keeps both members.
    EXPECT_EQ(a->parentGroupUUID(), folder->uuid());
    EXPECT_EQ(folder->childCount(), 2u);

    // The copied members survive being let go and reloaded.
    const std::string copyKey = copy->storageKey();
    keep.clear();
    copy.reset();
    root.reset();
    folder.reset();
    a.reset();
    b.reset();
    auto context = store.reopen();
    auto reloaded = std::dynamic_pointer_cast<LKOutlineGroup>(context->objectForStorageKey(copyKey));
    ASSERT_TRUE(reloaded);
    ASSERT_EQ(reloaded->childCount(), 2u);
    // The proxy alone would exist even for a lost record, so the target is resolved to prove that
    // the member itself is still stored.
    EXPECT_TRUE(reloaded->childAtIndex(0)->targetObject());
}

TEST_F(LKOutlineGroupTest, DeleteAllChildrenDeepRemovesTheSubtreeRecords) {
    auto root = group("Root"), folder = group("Folder");
    auto a = block("a"), b = block("b");
    root->addChild(folder);
    root->addChild(a);
    folder->addChild(b);
    const std::string folderKey = folder->storageKey(), aKey = a->storageKey(), bKey = b->storageKey();
    // b is not a direct child of root, so its removal shows that the deletion goes down through
    // folder.
    root->deleteAllChildrenDeep();
    EXPECT_EQ(root->childCount(), 0u);
    // keep still holds these objects in memory, so the store is asked for the raw data under each
    // key instead of the context for an object.
    for (const auto& key : {folderKey, aKey, bKey}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(store.context()->dataForStorageKey(key).has_value());
    }
}

}  // namespace
