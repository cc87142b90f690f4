// The old outline tree's groups and proxies: searches below a group, member changes, walks, archives, category
// groups, and item proxies in smart groups.
#include "LK6_Sources/LKTreeItemGroup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <set>

#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "LK6_Sources/LKProxyObject.h"
#include "LK6_Sources/LKSmartGroup.h"
#include "platform/PropertyList.h"
#include "tests/support/LegacyArchiveBuilder.h"
#include "tests/support/LegacyObjectContext.h"
#include "tests/support/TempDir.h"

using namespace plat;

namespace {

// Builds a group for nesting: the result is wrapped in a Value because a group's items are Values,
// plain members and subgroups alike. A null identifier leaves what initWithTitle set.
Value group(const char* title, const char* identifier = nullptr, Array items = {}) {
    auto g = LKTreeItemGroup::initWithTitle(title);
    if (identifier) g->identifier = identifier;
    g->setItems(std::move(items));
    return Value(g);
}

// The tree is Root {a, Middle {Inner {b}, c}}, so b lies two groups below the root and c one.
TEST(LKTreeItemGroupTest, SearchesMembersAndWalks) {
    Value a("a"), b("b"), c("c");
    Value inner = group("Inner", "Trash", {b});
    Value middle = group("Middle", nullptr, {inner, c});
    auto root = LKTreeItemGroup::initWithTitle("Root");
    root->identifier = "Root";
    root->setItems({a, middle});

    EXPECT_EQ(root->groupWithIdentifier("Root"), nullptr) << "the group itself is not tested";
    EXPECT_EQ(root->groupWithIdentifier("Trash"), inner.objectAs<LKTreeItemGroup>());
    // The unique ID comes from initWithTitle and is not known beforehand, so it is read back from
    // the group.
    EXPECT_EQ(root->groupWithUniqueID(middle.objectAs<LKTreeItemGroup>()->uniqueID), middle.objectAs<LKTreeItemGroup>());
    EXPECT_EQ(root->parentGroupForItem(b), inner.objectAs<LKTreeItemGroup>());
    // The two searches differ for a deep item: parentGroupForItem answers the group whose own list
    // holds b, Inner, while this one answers the root's direct member on the way down to b,
    // Middle.
    EXPECT_EQ(root->immediateSubgroupContainingItem(b), middle.objectAs<LKTreeItemGroup>());
    EXPECT_TRUE(root->hasSubitemDeep(c));
    EXPECT_FALSE(root->hasSubitemDeep(Value("d")));
    // Members come in depth-first order: Inner stands before c in Middle, so b precedes c. The
    // groups themselves are left out.
    EXPECT_EQ(root->allPlainItemsDeep(), (Array{a, b, c}));
    // The walk includes the root and writes each group's level into the group: Root gets 2, Middle
    // 3 and Inner 4.
    auto groups = root->allGroupsDeepWithIndentationLevel(2);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[2]->title, "Inner");
    EXPECT_EQ(groups[2]->pathIndentationLevel, 4);

    // The root's list goes from [a, Middle] to [a, Middle, z], and the next insertion makes it [x,
    // y, a, Middle, z], which puts a at index 2.
    root->insertItem(Value("z"), 99);
    EXPECT_EQ(root->lastItem(), Value("z")) << "an index beyond the end appends";
    root->insertItems({Value("x"), Value("y")}, 0);
    EXPECT_EQ(root->itemAtIndex(1), Value("y"));
    EXPECT_EQ(root->indexOfItem(a), 2u);
    // Removing one item demands that it is in the list, whereas the deep deletion below accepts
    // items that are not direct members of the root.
    EXPECT_THROW(root->removeItem(Value("nope")), qf::InternalInconsistency);
    // Here x goes from the root's own list and b from Inner, while Middle stays, which leaves [y,
    // a, Middle, z] and the count of 4.
    root->deleteItemsDeep({b, Value("x"), middle});
    EXPECT_FALSE(root->hasSubitemDeep(b)) << "removed below as well";
    EXPECT_TRUE(root->containsItem(middle)) << "groups in the list are not removed";
    EXPECT_EQ(root->itemCount(), 4u);
    // Inner is checked because it is reached only through Middle, so the flag must have been
    // written on more than the root's direct members.
    root->setItemsArrayIsDirtyDeep(false);
    EXPECT_FALSE(inner.objectAs<LKTreeItemGroup>()->itemsArrayIsDirty);
    // Byte order would put the capital B before the small a and give the opposite sign, so -1
    // shows that case does not decide.
    EXPECT_EQ(LKTreeItemGroup::initWithTitle("apple")->compareByName(*LKTreeItemGroup::initWithTitle("Banana")), -1);
}

TEST(LKTreeItemGroupTest, ArchivesAndCategoryGroups) {
    // Sends a value through a real archive and back with the legacy class table. A failed decode
    // is recorded and yields nil, so callers assert the cast object before using it. The root must
    // be archivable, since the archive is dereferenced at once.
    auto decode = [](const Value& root) {
        QFError error;
        auto v = KeyedUnarchiver::unarchivedRootObject(*KeyedArchiver::archivedDataWithRootObject(root),
                                                       lk6::legacyArchiveClasses(), &error);
        EXPECT_TRUE(v) << error.text();
        return v.value_or(Value());
    };
    // Only the title is in this archive: missing items decode as an empty list, and a missing
    // unique ID is replaced by a new one of 36 characters, 32 hex digits and 4 hyphens.
    auto bare = decode(lktest::LegacyArchivedObject::make("LKTreeItemGroup", {{"title", Value("Old")}}))
                    .objectAs<LKTreeItemGroup>();
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->title, "Old");
    EXPECT_TRUE(bare->items().empty());
    EXPECT_EQ(bare->uniqueID.size(), 36u) << "a fresh UUID";
    auto full = decode(lktest::LegacyArchivedObject::make(
                           "LKTreeItemGroup", {{"uniqueID", Value("U-1")},
                                               {"items", Value(Array{Value("m")})},
                                               {"isExpanded", Value(true)}}))
                    .objectAs<LKTreeItemGroup>();
    ASSERT_TRUE(full);
    // An ID found in the archive is kept, because a new one is made only where the key is missing.
    EXPECT_EQ(full->uniqueID, "U-1");
    EXPECT_EQ(full->items(), Array{Value("m")});
    EXPECT_EQ(full->valueForKey("isExpanded"), Value(true));

    auto category = decode(lktest::LegacyArchivedObject::make(
                               "LKTreeCategoryGroup", {{"isExpanded", Value(false)}, {"isCollapsible", Value(false)}}))
                        .objectAs<LKTreeCategoryGroup>();
    ASSERT_TRUE(category);
    EXPECT_TRUE(category->expanded()) << "a group that cannot collapse is always open";
    EXPECT_EQ(category->valueForKey("isExpanded"), Value(true));
    // The archived isExpanded of false was kept all along and only overruled while the group could
    // not collapse, so it shows again once collapsing is allowed.
    category->setCollapsible(true);
    EXPECT_FALSE(category->expanded());
}

// Groups archive under their keys and classes and decode back; a member that cannot be archived fails the archive.
TEST(LKTreeItemGroupTest, GroupsArchiveTheirKeys) {
    auto category = LKTreeCategoryGroup::initWithTitle("Events");
    category->identifier = "EventsTreeCategoryGroup";
    category->pasteboardTypes = {Value("event")};
    category->setCollapsible(true);
    auto inner = LKTreeItemGroup::initWithTitle("Inner");
    inner->isExpanded = true;
    inner->shareGroup = true;
    inner->addItem(Value("member"));
    category->addItem(Value(inner));

    auto data = KeyedArchiver::archivedDataWithRootObject(Value(category));
    ASSERT_TRUE(data);
    // The archive's own objects: the root's keys and class chain, and the members as a mutable array.
    auto plist = propertyListFromData(*data);
    ASSERT_TRUE(plist);
    const Array& objects = *(*plist)["$objects"].array();
    // A keyed archive keeps its objects in one flat table and refers to them by UID, which is the
    // index into that table. This resolves one such reference, so its argument must be a UID
    // value.
    auto deref = [&](const Value& uid) { return objects.at(*propertyListUID(uid)); };
    Value top = deref((*plist)["$top"]["root"]);
    // Comparing the whole set catches an extra key as well as a missing one, and does not depend
    // on the order in which the keys were written.
    std::set<std::string> keys;
    for (const auto& [k, v] : *top.dictionary()) keys.insert(k);
    EXPECT_EQ(keys, (std::set<std::string>{"$class", "items", "title", "isExpanded", "identifier", "uniqueID",
                                           "shareGroup", "pasteboardTypes", "isCollapsible"}));
    // The chain runs from the object's own class up to the root class.
    EXPECT_EQ(deref(top["$class"])["$classes"],
              Value(Array{"LKTreeCategoryGroup", "LKTreeItemGroup", "NSObject"}));
    // Two references are followed: from items to the array object, then from that object's $class
    // to its class record.
    EXPECT_EQ(deref(deref(top["items"])["$class"])["$classname"], Value("NSMutableArray"));

    QFError error;
    auto back = KeyedUnarchiver::unarchivedRootObject(*data, lk6::legacyArchiveClasses(), &error);
    ASSERT_TRUE(back) << error.text();
    auto decoded = back->objectAs<LKTreeCategoryGroup>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->title, "Events");
    EXPECT_EQ(decoded->uniqueID, category->uniqueID);
    EXPECT_EQ(decoded->identifier, category->identifier);
    EXPECT_EQ(decoded->pasteboardTypes, category->pasteboardTypes);
    EXPECT_TRUE(decoded->isCollapsible());
    // The subgroup must come back as a group object with its own ID, flags and members, not just
    // as an entry in the list.
    auto decodedInner = decoded->itemAtIndex(0).objectAs<LKTreeItemGroup>();
    ASSERT_TRUE(decodedInner);
    EXPECT_EQ(decodedInner->uniqueID, inner->uniqueID);
    EXPECT_TRUE(decodedInner->isExpanded);
    EXPECT_TRUE(decodedInner->shareGroup);
    EXPECT_EQ(decodedInner->items(), Array{Value("member")});

    // The proxy sits in the inner group, not in the archived root, so the failure has to come up
    // from a nested member and leave no archive at all.
    inner->addItem(Value(std::make_shared<LKEbayItemProxy>()));
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(category), &error));
    EXPECT_EQ(error.code, 4866);
}

namespace {
// Runs the body on a thread whose stack is small (256 KiB), so that anything recursing once per level of a deep
// tree overflows it, whatever the build's frame sizes.
void onSmallStack(const std::function<void()>& body) {
    // The stack size has to be in the attributes before pthread_create, as it is fixed when the
    // thread starts.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // pthread_create takes a plain function pointer, to which only a lambda without captures
    // converts, so the body travels through the void pointer argument.
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // The const_cast only fits the void pointer parameter; run casts back to const before calling
    // the body.
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    // The body is held by reference, so the thread must end before this function returns. Joining
    // also brings the body's recorded failures in before the test finishes.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}
}  // namespace

// Every walk, and the end of the tree, costs no stack per level: a chain of 20,000 nested groups.
TEST(LKTreeItemGroupTest, WalksAndEndsADeepTreeWithoutRecursing) {
    // 256 KiB spread over 20,000 levels is about 13 bytes a level, less than the 16 bytes or more
    // that a call commonly takes on a 64-bit platform.
    constexpr int kLevels = 20000;
    onSmallStack([] {
        auto root = LKTreeItemGroup::initWithTitle("0");
        auto deepest = root;
        for (int i = 1; i <= kLevels; ++i) {
            auto next = LKTreeItemGroup::initWithTitle(std::to_string(i));
            deepest->addItem(Value(next));
            // The same link goes into both lists, so that the plain and the filtered walks each
            // have the whole chain to go down.
            deepest->filteredItems.push_back(Value(next));
            deepest = next;
        }
        const Value leaf("leaf");
        // Parentheses choose the constructor taking a count and a value, which gives one leaf;
        // braces would make a list of two elements, 1 and the leaf.
        const Array leafOnly(1, leaf);
        deepest->identifier = "bottom";
        deepest->addItem(leaf);
        deepest->filteredItems.push_back(leaf);

        EXPECT_EQ(root->groupWithIdentifier("bottom"), deepest);
        EXPECT_EQ(root->groupWithUniqueID(deepest->uniqueID), deepest);
        EXPECT_EQ(root->parentGroupForItem(leaf), deepest);
        EXPECT_TRUE(root->hasSubitemDeep(leaf));
        EXPECT_EQ(root->allPlainItemsDeep(), leafOnly);
        EXPECT_EQ(root->allFilteredPlainItemsDeep(), leafOnly);
        auto groups = root->allGroupsDeepWithIndentationLevel(5);
        // The root counts too, which makes 20,001 groups. With the root at level 5 the deepest one
        // is at 20,005.
        ASSERT_EQ(groups.size(), size_t{kLevels} + 1);
        EXPECT_EQ(deepest->pathIndentationLevel, kLevels + 5);
        root->setItemsArrayIsDirtyDeep(false);
        EXPECT_FALSE(deepest->itemsArrayIsDirty);
        root->deleteItemsDeep(leafOnly);
        EXPECT_TRUE(deepest->items().empty());
        // The other holders let go first, so that resetting the root ends the entire chain in one
        // step, still on the small stack. A reference kept to a group in the middle would keep the
        // part below it alive.
        groups.clear();
        deepest.reset();
        root.reset();
    });
}

TEST(LKTreeItemGroupTest, ProxiesInSmartGroups) {
    lktest::TempDir dir;
    auto context = lktest::openLegacyObjectContext(dir.file("Lotkeeper.sqlite"));
    auto item = context->insertNewObjectForEntityForName("EbayItem");
    item->setValue("title", Value("Lamp"));
    auto sale = context->insertNewObjectForEntityForName("ItemTransaction");
    sale->setValue("userID", Value("anna77"));
    ASSERT_TRUE(context->save());

    auto byID = LKProxyObject::initWithProxiedManagedObjectID(item->objectID(), context);
    EXPECT_EQ(byID->valueForKey("title"), Value("Lamp")) << "fetched by its ID";
    // Each call breaks one parameter rule and is paired with the condition text its exception must
    // quote. The second passes a valid ID, so that only the missing context can be the reason.
    const std::pair<std::function<void()>, std::string> refused[] = {
        {[&] { LKProxyObject::initWithProxiedManagedObjectID(std::nullopt, context); }, "inManagedObjectID"},
        {[&] { LKProxyObject::initWithProxiedManagedObjectID(item->objectID(), nullptr); }, "inContext"},
        {[] { LKEbayItemProxy::initWithProxiedObject(nullptr); }, "nil != inObject"},
    };
    for (const auto& [call, what] : refused) {
        // The message is compared as well as the type, for example "Invalid parameter not
        // satisfying: inContext", so EXPECT_THROW would not be enough. An exception of another
        // type is not caught here and fails the test.
        try {
            call();
            ADD_FAILURE() << what << " accepted";
        } catch (const qf::InternalInconsistency& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid parameter not satisfying: " + what);
        }
    }

    auto smart = LKSmartGroup::initWithTitle("Sales");
    auto proxy = LKEbayItemProxy::initWithProxiedObject(item);
    // The proxy answers for the class of the item it stands for, not for its own.
    EXPECT_TRUE(proxy->isKindOfClass("LKEbayItem"));
    EXPECT_EQ(proxy->valueForKey("title"), Value("Lamp")) << "the item's values through the proxy";
    proxy->smartGroup = smart;
    // This is the position among the smart group's found transactions, and it has a meaning only
    // in transactions mode.
    proxy->transactionIndex = 0;
    EXPECT_THROW(proxy->representedTransaction(), qf::InternalInconsistency) << "items mode";
    // In items mode asking for the image gives none, while asking for the transaction throws.
    EXPECT_EQ(proxy->imageName(), std::nullopt);
    // The mode changes while the found lists are still empty: the transaction is then null instead
    // of an error, and the title falls back to the item's own, "Lamp".
    smart->mode = kLKSmartGroupMode_transactions;
    EXPECT_EQ(proxy->representedTransaction(), nullptr) << "nothing found yet";
    EXPECT_EQ(proxy->transactionTitle(), Value("Lamp"));
    // Nothing is set on the proxy here. It looks index 0 up in the group at each call, so it now
    // finds the sale and takes its title from the userID.
    smart->foundItems = {Value(item)};
    smart->foundTransactions = {Value(sale)};
    EXPECT_EQ(proxy->representedTransaction(), sale);
    EXPECT_EQ(proxy->transactionTitle(), Value("anna77"));
    EXPECT_EQ(proxy->imageName(), std::optional<std::string>("transaction-small"));
    // With one transaction found, index 1 is out of range and throws, unlike index 0 through the
    // proxy while the list was empty.
    EXPECT_THROW(smart->transactionForIndex(1), qf::InternalInconsistency);
}

}  // namespace
