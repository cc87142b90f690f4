// The test record classes' property tables.
#include "tests/QFLevelDB/Sources/TestRecords.h"

namespace storetest {

// Builds the ClassInfo of every test record class from a name, the parent's info, a property table
// and, for some, extra options. Each info is a function-local static: it is made on the first
// classInfo() call and returned by reference afterwards. Because its arguments call
// Super::classInfo(), the parent's info is complete before the child's. registerTestRecords() then
// enters the classes in the shared registry.
const sdb::ClassInfo& Item::classInfo() {
    using C = Item;
    // An entry pairs a getter and a setter with the property's name; doubledCount passes a getter
    // alone, so it is read-only.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::flag, &C::setFlag>("flag"),
        sdb::prop<&C::tiny, &C::setTiny>("tiny"),
        sdb::prop<&C::small, &C::setSmall>("small"),
        sdb::prop<&C::count, &C::setCount>("count", sdb::kIndexed),
        sdb::prop<&C::big, &C::setBig>("big"),
        sdb::prop<&C::ubig, &C::setUbig>("ubig"),
        sdb::prop<&C::ratio, &C::setRatio>("ratio"),
        sdb::prop<&C::amount, &C::setAmount>("amount"),
        sdb::prop<&C::title, &C::setTitle>("title", sdb::kFullText),
        sdb::prop<&C::when, &C::setWhen>("when"),
        sdb::prop<&C::blob, &C::setBlob>("blob"),
        sdb::prop<&C::child, &C::setChild>("child"),
        sdb::prop<&C::children, &C::setChildren>("children"),
        sdb::prop<&C::info, &C::setInfo>("info"),
        sdb::prop<&C::note, &C::setNote>("note", sdb::kTransient),
        sdb::prop<&C::doubledCount>("doubledCount", sdb::kIndexed),
    };
    // doubledCount is computed from count (4 gives 8), so a change to count has to be known to
    // change the derived indexed value too.
    static const sdb::ClassInfo info{"TestItem", &Super::classInfo(), kProperties,
                                     {.affects = {{"count", {"doubledCount"}}}}};
    return info;
}

const sdb::ClassInfo& Empty::classInfo() {
    static const sdb::ClassInfo info{"TestEmpty", &Super::classInfo(), {}};
    return info;
}

const sdb::ClassInfo& Small::classInfo() {
    using C = Small;
    static constexpr sdb::PropertyInfo kProperties[] = {sdb::prop<&C::ratio, &C::setRatio>("ratio"),
                                                        sdb::prop<&C::flag, &C::setFlag>("flag")};
    static const sdb::ClassInfo info{"TestSmall", &Super::classInfo(), kProperties};
    return info;
}

const sdb::ClassInfo& Listing::classInfo() {
    using C = Listing;
    // The string is the property's name and may differ from the accessor: hashValue goes by "hash"
    // and superclassValue by "superclass".
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::quantity, &C::setQuantity>("quantity", sdb::kIndexed),
        sdb::prop<&C::Price, &C::setPrice>("Price"),
        sdb::prop<&C::itemID, &C::setItemID>("itemID"),
        sdb::prop<&C::hashValue, &C::setHashValue>("hash"),
        sdb::prop<&C::superclassValue, &C::setSuperclassValue>("superclass"),
        sdb::prop<&C::shared, &C::setShared>("shared", sdb::kAssignCopy),
        sdb::prop<&C::skipped, &C::setSkipped>("skipped", sdb::kSkipCopy),
        sdb::prop<&C::owned, &C::setOwned>("owned"),
        sdb::prop<&C::parts, &C::setParts>("parts"),
        sdb::prop<&C::totalValue>("totalValue", sdb::kIndexed),
    };
    // totalValue depends on two properties, so both are listed. It cuts the price to a whole
    // number before multiplying: price 2.9 and quantity 3 give 6.
    static const sdb::ClassInfo info{"TestListing", &Super::classInfo(), kProperties,
                                     {.affects = {{"Price", {"totalValue"}}, {"quantity", {"totalValue"}}},
                                      .protocols = {"SDBSynchContainer"}}};
    return info;
}

// Quantity becomes 1 once the base class has initialised; if that fails, the field keeps its 0 and
// the failure is passed on.
bool Listing::initWithContext(const std::shared_ptr<SDBContext>& context) {
    if (!Super::initWithContext(context)) return false;
    setQuantity(1);
    return true;
}

const sdb::ClassInfo& SpecialListing::classInfo() {
    using C = SpecialListing;
    static constexpr sdb::PropertyInfo kProperties[] = {sdb::prop<&C::extra, &C::setExtra>("extra")};
    // itemID is inherited from Listing; the exclusion is declared in this subclass's info and not
    // in Listing's.
    static const sdb::ClassInfo info{"TestSpecialListing", &Super::classInfo(), kProperties,
                                     {.notPersisted = {"itemID"}}};
    return info;
}

const sdb::ClassInfo& Keeper::classInfo() {
    static const sdb::ClassInfo info{"TestKeeper", &Super::classInfo(), {}, {.autoDelete = false}};
    return info;
}

void registerTestRecords() {
    auto& registry = sdb::ClassRegistry::shared();
    registry.registerClass<Item>();
    registry.registerClass<Empty>();
    registry.registerClass<Small>();
    registry.registerClass<Listing>();
    registry.registerClass<SpecialListing>();
    registry.registerClass<Keeper>();
}

}  // namespace storetest
