// Sync-container keys: propagation down children and arrays (saving only what changed), verification, the closed
// context, reference cycles, and the walk over JSON records.
#include <gtest/gtest.h>

#include <cstring>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/Record.h"
#include "QFLevelDB/Sources/Ref.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBSynchContainerPropagator.h"
#include "platform/NotificationCenter.h"
#include "tests/support/StoreFixture.h"

namespace {

using lktest::StoreFixture;

// These tests check how a container's storage key is handed to the sync children below it, both in
// live records and in raw JSON. Two small record classes stand for the two roles: one declares the
// container protocol, the other the child protocol, and their property tables are what the walk
// can follow. The fixture registers both classes and counts save notifications, so a test can tell
// a key that was set from one that was also saved. Tests build and link records, reset the
// counter, propagate, then check keys, saves and verification.
class PChild;

/// A container (a listing) with one option child and an array of others.
class PContainer : public sdb::Record<PContainer, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();
    sdb::Ref<PChild> option() const { return option_; }
    void setOption(sdb::Ref<PChild> v) { assign<&PContainer::setOption>(option_, std::move(v)); }
    plat::Array parts() const { return parts_; }
    void setParts(plat::Array v) { assign<&PContainer::setParts>(parts_, std::move(v)); }

private:
    sdb::Ref<PChild> option_;
    plat::Array parts_;
};

/// A sync child (an option record) holding further children, an array and a container it merely points at.
class PChild : public sdb::Record<PChild, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();
    // An empty optional means that no container has claimed this record, which differs from
    // holding any key.
    std::optional<std::string> synchContainerStorageKey() const { return key_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) {
        assign<&PChild::setSynchContainerStorageKey>(key_, std::move(v));
    }
    sdb::Ref<PChild> sub() const { return sub_; }
    void setSub(sdb::Ref<PChild> v) { assign<&PChild::setSub>(sub_, std::move(v)); }
    plat::Array services() const { return services_; }
    void setServices(plat::Array v) { assign<&PChild::setServices>(services_, std::move(v)); }
    // This reference leads from a child to a container, the one kind of link the walk must not
    // follow.
    sdb::Ref<PContainer> other() const { return other_; }
    void setOther(sdb::Ref<PContainer> v) { assign<&PChild::setOther>(other_, std::move(v)); }

private:
    std::optional<std::string> key_;
    sdb::Ref<PChild> sub_;
    plat::Array services_;
    sdb::Ref<PContainer> other_;
};

const sdb::ClassInfo& PContainer::classInfo() {
    using C = PContainer;
    static constexpr sdb::PropertyInfo kProperties[] = {sdb::prop<&C::option, &C::setOption>("option"),
                                                        sdb::prop<&C::parts, &C::setParts>("parts")};
    // The class name is also the middle part of storage keys such as /obj/PropContainer/L, and the
    // protocol entry is what marks records of this class as containers.
    static const sdb::ClassInfo info{"PropContainer",
                                     &Super::classInfo(),
                                     kProperties,
                                     {.autoDelete = false, .protocols = {kSDBSynchContainerProtocol}}};
    return info;
}

const sdb::ClassInfo& PChild::classInfo() {
    using C = PChild;
    // The key is a declared property itself, under the same name that the JSON walk writes into
    // records.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
        sdb::prop<&C::sub, &C::setSub>("sub"), sdb::prop<&C::services, &C::setServices>("services"),
        sdb::prop<&C::other, &C::setOther>("other")};
    static const sdb::ClassInfo info{
        "PropChild", &Super::classInfo(), kProperties, {.autoDelete = false, .protocols = {kSDBSynchChildProtocol}}};
    return info;
}

class PropagatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both classes are registered before a test makes its first record of them.
        sdb::ClassRegistry::shared().registerClass<PContainer>();
        sdb::ClassRegistry::shared().registerClass<PChild>();
        // No sender is given, so saves from any context are counted, not only those of the
        // fixture's store.
        saved = plat::NotificationCenter::defaultCenter().addObserver(kSDBContextObjectSavedNotifcation, nullptr,
                                                                      [this](const plat::Notification&) { ++saves; });
    }

    std::shared_ptr<PChild> child() { return PChild::create(store.context()); }
    static plat::Value ref(const std::shared_ptr<SDBObject>& r) { return plat::Value(r); }

    StoreFixture store;
    int saves = 0;
    // Declared last, so it is destroyed first, while the counter its callback changes still
    // exists.
    plat::ObserverToken saved;
};

TEST_F(PropagatorTest, KeysReachEveryChildOnceAndUnchangedChildrenAreNotSaved) {
    auto listing = PContainer::create(store.context());
    auto options = child();
    auto s1 = child();
    auto s2 = child();
    auto nested = child();
    auto foreign = PContainer::create(store.context());
    // The array mixes all the cases: a direct child, a nested array with two more, a container to
    // be passed over, and text that is no record at all.
    options->setServices({ref(s1), plat::Array{ref(s2), ref(nested)}, ref(foreign), plat::Value("text")});
    listing->setOption(options);
    listing->setParts({ref(foreign)});
    s1->setOther(foreign);  // a container held directly is not entered
    // This child hangs below the foreign container, so a key on it would show that the walk had
    // entered that container.
    foreign->setOption(child());
    // Everything is saved up front, so the saves counted below come from the propagation alone.
    // The element type is spelled out because the list mixes two record classes.
    for (const auto& r : std::initializer_list<std::shared_ptr<SDBObject>>{listing, options, s1, s2, nested, foreign}) {
        r->save();
    }

    saves = 0;
    SDBSynchContainerPropagator::propagateContainerStorageKey(listing->storageKey(), *listing);
    for (const auto& c : {options, s1, s2, nested}) EXPECT_EQ(c->synchContainerStorageKey(), listing->storageKey());
    EXPECT_FALSE(foreign->option()->synchContainerStorageKey().has_value());
    // Four saves for options, s1, s2 and nested: one each, with none for the listing, the foreign
    // container or its child.
    EXPECT_EQ(saves, 4);
    EXPECT_TRUE(SDBSynchContainerPropagator::verifySyncContainerStorageKey(listing->storageKey(), *listing));

    saves = 0;
    SDBSynchContainerPropagator::propagateContainerStorageKey(listing->storageKey(), *listing);
    // The children already hold this key, so a second run finds nothing to change and writes
    // nothing.
    EXPECT_EQ(saves, 0);

    // Nil is never equal: every child reached is set to nil and saved.
    SDBSynchContainerPropagator::propagateContainerStorageKey(std::nullopt, *listing);
    EXPECT_EQ(saves, 4);
    EXPECT_FALSE(s2->synchContainerStorageKey().has_value());
}

TEST_F(PropagatorTest, VerificationNamesTheFirstChildWithAnotherKey) {
    auto listing = PContainer::create(store.context());
    auto options = child();
    auto grandchild = child();
    options->setSub(grandchild);
    listing->setOption(options);
    SDBSynchContainerPropagator::propagateContainerStorageKey(listing->storageKey(), *listing);
    EXPECT_TRUE(SDBSynchContainerPropagator::verifySyncContainerStorageKey(listing->storageKey(), *listing));
    // The changed record sits two levels down, listing to options to grandchild, so a check of
    // direct children alone would miss it.
    grandchild->setSynchContainerStorageKey("/obj/PropContainer/other");
    EXPECT_FALSE(SDBSynchContainerPropagator::verifySyncContainerStorageKey(listing->storageKey(), *listing));
    auto lonely = PContainer::create(store.context());
    // A container without children has nothing that could disagree, so it verifies; the empty
    // array below passes for the same reason.
    EXPECT_TRUE(SDBSynchContainerPropagator::verifySyncContainerStorageKey(lonely->storageKey(), *lonely));
    EXPECT_TRUE(sdb::verifySyncContainerStorageKey(plat::Array{}, "k"));
    // The grandchild still holds the other key and lies inside an array within an array, so the
    // check has to go down through both.
    EXPECT_FALSE(sdb::verifySyncContainerStorageKey(plat::Array{plat::Array{ref(grandchild)}}, listing->storageKey()));
}

TEST_F(PropagatorTest, ReferenceCyclesEndTheWalk) {
    auto a = child();
    auto b = child();
    a->setSub(b);
    b->setSub(a);
    // The graph now has three kinds of loop: a and b through sub, b back to a through its array,
    // and b holding itself. A walk that did not remember where it had been would never return.
    b->setServices({ref(a), ref(b)});
    // The walk starts at a sync child here, not at a container.
    SDBSynchContainerPropagator::propagateContainerStorageKey("/obj/PropContainer/K", *a);
    EXPECT_EQ(b->synchContainerStorageKey(), "/obj/PropContainer/K");
    EXPECT_TRUE(SDBSynchContainerPropagator::verifySyncContainerStorageKey("/obj/PropContainer/K", *a));
    // Records that hold each other are let go of by hand, as their owners would.
    a->setSub(nullptr);
    b->setSub(nullptr);
    // The array holds b itself, so clearing the two sub links alone would leave b referring to
    // itself.
    b->setServices({});
}

TEST_F(PropagatorTest, ClosedContextSetsKeysInMemoryAndSavesNothing) {
    auto listing = PContainer::create(store.context());
    auto options = child();
    listing->setOption(options);
    listing->save();
    options->save();
    store.context()->closeDatabase();
    // Reset only after the close, so saves announced before or during it do not count against the
    // propagation.
    saves = 0;
    SDBSynchContainerPropagator::propagateContainerStorageKey(listing->storageKey(), *listing);
    // The key still reaches the record in memory even though it can no longer be stored.
    EXPECT_EQ(options->synchContainerStorageKey(), listing->storageKey());
    EXPECT_EQ(saves, 0);
}

TEST_F(PropagatorTest, JSONWalkEntersOnlySyncChildrenPresentInTheRecords) {
    // Copies the text without its terminating zero, so the bytes are exactly the JSON.
    auto json = [](const char* text) { return plat::Data(text, text + std::strlen(text)); };
    // Records are keyed by storage key, and a reference is that key behind the @@sdb-encode
    // prefix. The path to follow is A from the listing's option, B from A's sub, then C from the
    // nested array in B's services, where "x" is passed over.
    SDBSynchContainerPropagator::JSONRecords all = {
        {"/obj/PropChild/A", json(R"({"uuid":"A","sub":"@@sdb-encode/obj/PropChild/B"})")},
        {"/obj/PropChild/B", json(R"({"uuid":"B","services":[["@@sdb-encode/obj/PropChild/C"],"x"]})")},
        {"/obj/PropChild/C", json(R"({"uuid":"C","synchContainerStorageKey":"old"})")},
        {"/obj/PropContainer/D", json(R"({"uuid":"D"})")},
    };
    // The adjacent literals join into one JSON object. It also names a container, a child with no
    // record in the map, and C under info, which the container class does not declare; C is
    // reached through B regardless.
    const plat::Data listing =
        json(R"({"option":"@@sdb-encode/obj/PropChild/A","parts":["@@sdb-encode/obj/PropContainer/D",)"
             R"("@@sdb-encode/obj/PropChild/Missing"],"info":{"x":"@@sdb-encode/obj/PropChild/C"}})");
    // The listing's JSON does not say what class it is, so the class description is passed along
    // to tell the walk which properties to look at.
    SDBSynchContainerPropagator::propagateContainerStorageKey("/obj/PropContainer/L", listing, PContainer::classInfo(),
                                                              "/obj/PropContainer/L", all);
    for (const char* k : {"/obj/PropChild/A", "/obj/PropChild/B", "/obj/PropChild/C"}) {
        SCOPED_TRACE(k);
        auto record = SDBSynchContainerPropagator::dictionaryFromJSONData(all.at(k));
        ASSERT_TRUE(record);
        // C held "old" before, so this also shows that an earlier key is replaced. The record is
        // parsed first, so the check does not depend on how the JSON was laid out.
        EXPECT_EQ((*record)["synchContainerStorageKey"], plat::Value("/obj/PropContainer/L"));
    }
    // The container in parts keeps its bytes exactly, so it was neither given a key nor rewritten.
    EXPECT_EQ(all.at("/obj/PropContainer/D"), json(R"({"uuid":"D"})"));
    EXPECT_FALSE(all.contains("/obj/PropContainer/L"));  // the container itself is no child
    // A reference without a record is passed over, and no entry is made up for it.
    EXPECT_FALSE(all.contains("/obj/PropChild/Missing"));
    // Malformed JSON gives an empty result that the caller can test for.
    EXPECT_FALSE(SDBSynchContainerPropagator::dictionaryFromJSONData(json("{not json")));
}

}  // namespace
