// Property tables of the index and fetch test records.
#include "tests/QFLevelDB/Sources/IndexedRecords.h"

#include "QFLevelDB/Sources/ClassRegistry.h"

namespace indextest {

// The class description is built on the first call and kept, so every caller gets the same object.
// It links to the superclass's description, which that first call builds as well if needed.
const sdb::ClassInfo& Lot::classInfo() {
    using C = Lot;
    // `sku` and `parent` carry no index flag. `total` has a getter but no setter, because it is
    // computed from other properties and cannot be assigned.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::title, &C::setTitle>("title", sdb::kIndexed),
        sdb::prop<&C::quantity, &C::setQuantity>("quantity", sdb::kIndexed),
        sdb::prop<&C::price, &C::setPrice>("price", sdb::kIndexed),
        sdb::prop<&C::ratio, &C::setRatio>("ratio", sdb::kIndexed),
        sdb::prop<&C::when, &C::setWhen>("when", sdb::kIndexed),
        sdb::prop<&C::flag, &C::setFlag>("flag", sdb::kIndexed),
        sdb::prop<&C::sku, &C::setSku>("sku"),
        sdb::prop<&C::parent, &C::setParent>("parent"),
        sdb::prop<&C::total>("total", sdb::kIndexed),
    };
    // As `total` has no setter, its index entry depends on this list, which names it under both of
    // its sources. With price 2.5 and quantity 4 it is 10; raising the quantity to 6 makes it 15,
    // although only the quantity was set.
    static const sdb::ClassInfo info{"IdxLot",
                                     &Super::classInfo(),
                                     kProperties,
                                     {.autoDelete = false, .affects = {{"price", {"total"}}, {"quantity", {"total"}}}}};
    return info;
}

// Adds no properties of its own; those of `Lot` are reached through the superclass link.
const sdb::ClassInfo& SubLot::classInfo() {
    static const sdb::ClassInfo info{"IdxSubLot", &Super::classInfo(), {}};
    return info;
}

const sdb::ClassInfo& Note::classInfo() {
    using C = Note;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::title, &C::setTitle>("title", sdb::kFullText),
        sdb::prop<&C::subtitle, &C::setSubtitle>("subtitle", sdb::kFullText),
    };
    static const sdb::ClassInfo info{"IdxNote", &Super::classInfo(), kProperties, {.autoDelete = false}};
    return info;
}

// The label is not indexed here, yet it feeds the indexed values of `Holder` and `Shelf` through
// their paths.
const sdb::ClassInfo& Tag::classInfo() {
    static constexpr sdb::PropertyInfo kProperties[] = {sdb::prop<&Tag::label, &Tag::setLabel>("label")};
    static const sdb::ClassInfo info{"IdxTag", &Super::classInfo(), kProperties, {.autoDelete = false}};
    return info;
}

const sdb::ClassInfo& Detail::classInfo() {
    using C = Detail;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::count, &C::setCount>("count"),
        sdb::prop<&C::tag, &C::setTag>("tag"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    // The protocol name marks the record as the child side of a sync pair; `Shelf` declares the
    // container side.
    static const sdb::ClassInfo info{
        "IdxDetail", &Super::classInfo(), kProperties, {.autoDelete = false, .protocols = {"SDBSynchChild"}}};
    return info;
}

const sdb::ClassInfo& Holder::classInfo() {
    using C = Holder;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::detail, &C::setDetail>("detail"),
        sdb::prop<&C::detailCount>("detailCount", sdb::kIndexed),
        sdb::prop<&C::tagLabel>("tagLabel", sdb::kIndexed),
    };
    // The sources lie in other records, so they are given as paths from the holder. Setting the
    // detail's count to 3 changes `detailCount` to 3, and "detail.tag.label" takes two references
    // to reach its value. A path must be kept in step with what its getter reads. Without a detail
    // the getters give -1 and nil.
    static const sdb::ClassInfo info{
        "IdxHolder",
        &Super::classInfo(),
        kProperties,
        {.autoDelete = false,
         .affectsThrough = {{"detail.count", {"detailCount"}}, {"detail.tag.label", {"tagLabel"}}}}};
    return info;
}

const sdb::ClassInfo& Shelf::classInfo() {
    using C = Shelf;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::details, &C::setDetails>("details"),
        sdb::prop<&C::total>("total", sdb::kIndexed),
        sdb::prop<&C::labels>("labels", sdb::kIndexed),
    };
    // Here the first step of each path is an array, so a change in any of its details counts.
    // Counts of 2 and 5 give a total of 7; changing the 5 to 6 makes it 8. Tags labelled "a" and
    // "b" give the labels "a,b".
    static const sdb::ClassInfo info{"IdxShelf",
                                     &Super::classInfo(),
                                     kProperties,
                                     {.autoDelete = false,
                                      .protocols = {"SDBSynchContainer"},
                                      .affectsThrough = {{"details.count", {"total"}}, {"details.tag.label", {"labels"}}}}};
    return info;
}

// All four properties are stored and can be set, so no dependencies need declaring.
const sdb::ClassInfo& Plain::classInfo() {
    using C = Plain;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::kind, &C::setKind>("kind", sdb::kIndexed),
        sdb::prop<&C::since, &C::setSince>("since", sdb::kIndexed),
        sdb::prop<&C::level, &C::setLevel>("level", sdb::kIndexed),
        sdb::prop<&C::active, &C::setActive>("active", sdb::kIndexed),
    };
    static const sdb::ClassInfo info{"IdxPlain", &Super::classInfo(), kProperties, {.autoDelete = false}};
    return info;
}

// Fills the shared registry, so the effect reaches beyond the calling test. A record class added
// to this file needs a line here as well. `Lot` comes before its subclass `SubLot`.
void registerIndexedRecords() {
    sdb::ClassRegistry::shared().registerClass<Plain>();
    sdb::ClassRegistry::shared().registerClass<Shelf>();
    sdb::ClassRegistry::shared().registerClass<Tag>();
    sdb::ClassRegistry::shared().registerClass<Detail>();
    sdb::ClassRegistry::shared().registerClass<Holder>();
    sdb::ClassRegistry::shared().registerClass<Note>();
    sdb::ClassRegistry::shared().registerClass<Lot>();
    sdb::ClassRegistry::shared().registerClass<SubLot>();
}

}  // namespace indextest
