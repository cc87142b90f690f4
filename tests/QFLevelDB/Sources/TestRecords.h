// Record classes for the store's tests: one holding every value kind, small ones for exact bytes, and variants for
// class declarations (transient names, copy rules, automatic deletion, derived indexed values).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/Record.h"
#include "QFLevelDB/Sources/Ref.h"

namespace storetest {

/// A record with one property of every kind the store keeps.
class Item : public sdb::Record<Item, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    bool flag() const { return flag_; }
    void setFlag(bool v) { assign<&Item::setFlag>(flag_, v); }
    int8_t tiny() const { return tiny_; }
    void setTiny(int8_t v) { assign<&Item::setTiny>(tiny_, v); }
    int16_t small() const { return small_; }
    void setSmall(int16_t v) { assign<&Item::setSmall>(small_, v); }
    int32_t count() const { return count_; }
    void setCount(int32_t v) { assign<&Item::setCount>(count_, v); }
    int64_t big() const { return big_; }
    void setBig(int64_t v) { assign<&Item::setBig>(big_, v); }
    uint64_t ubig() const { return ubig_; }
    void setUbig(uint64_t v) { assign<&Item::setUbig>(ubig_, v); }
    float ratio() const { return ratio_; }
    void setRatio(float v) { assign<&Item::setRatio>(ratio_, v); }
    double amount() const { return amount_; }
    void setAmount(double v) { assign<&Item::setAmount>(amount_, v); }
    std::optional<std::string> title() const { return title_; }
    void setTitle(std::optional<std::string> v) { assign<&Item::setTitle>(title_, std::move(v)); }
    std::optional<plat::Date> when() const { return when_; }
    void setWhen(std::optional<plat::Date> v) { assign<&Item::setWhen>(when_, v); }
    std::optional<plat::Data> blob() const { return blob_; }
    void setBlob(std::optional<plat::Data> v) { assign<&Item::setBlob>(blob_, std::move(v)); }
    sdb::Ref<Item> child() const { return child_; }
    void setChild(sdb::Ref<Item> v) { assign<&Item::setChild>(child_, std::move(v)); }
    plat::Array children() const { return children_; }
    void setChildren(plat::Array v) { assign<&Item::setChildren>(children_, std::move(v)); }
    plat::Dictionary info() const { return info_; }
    void setInfo(plat::Dictionary v) { assign<&Item::setInfo>(info_, std::move(v)); }
    /// Kept in memory only.
    std::string note() const { return note_; }
    void setNote(std::string v) { note_ = std::move(v); }
    /// Derived, read-only: never stored.
    int64_t doubledCount() const { return int64_t{count_} * 2; }

private:
    bool flag_ = false;
    int8_t tiny_ = 0;
    int16_t small_ = 0;
    int32_t count_ = 0;
    int64_t big_ = 0;
    uint64_t ubig_ = 0;
    float ratio_ = 0;
    double amount_ = 0;
    std::optional<std::string> title_;
    std::optional<plat::Date> when_;
    std::optional<plat::Data> blob_;
    sdb::Ref<Item> child_;
    plat::Array children_;
    plat::Dictionary info_;
    std::string note_;
};

/// A class that declares nothing of its own.
class Empty : public sdb::Record<Empty, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();
};

/// Two scalar properties, for exact stored bytes.
class Small : public sdb::Record<Small, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();
    bool flag() const { return flag_; }
    void setFlag(bool v) { assign<&Small::setFlag>(flag_, v); }
    double ratio() const { return ratio_; }
    void setRatio(double v) { assign<&Small::setRatio>(ratio_, v); }

private:
    bool flag_ = false;
    double ratio_ = 0;
};

/// Names that sort differently by case, a transient name from the base set, a copy-assigned and a copy-skipped
/// reference, and an indexed property with a derived indexed value.
class Listing : public sdb::Record<Listing, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();
    std::string itemID() const { return itemID_; }
    void setItemID(std::string v) { assign<&Listing::setItemID>(itemID_, std::move(v)); }
    double Price() const { return price_; }
    void setPrice(double v) { assign<&Listing::setPrice>(price_, v); }
    int64_t quantity() const { return quantity_; }
    void setQuantity(int64_t v) { assign<&Listing::setQuantity>(quantity_, v); }
    int64_t hashValue() const { return hash_; }
    void setHashValue(int64_t v) { assign<&Listing::setHashValue>(hash_, v); }
    sdb::Ref<Item> shared() const { return shared_; }
    void setShared(sdb::Ref<Item> v) { assign<&Listing::setShared>(shared_, std::move(v)); }
    sdb::Ref<Item> skipped() const { return skipped_; }
    void setSkipped(sdb::Ref<Item> v) { assign<&Listing::setSkipped>(skipped_, std::move(v)); }
    sdb::Ref<Item> owned() const { return owned_; }
    void setOwned(sdb::Ref<Item> v) { assign<&Listing::setOwned>(owned_, std::move(v)); }
    plat::Array parts() const { return parts_; }
    void setParts(plat::Array v) { assign<&Listing::setParts>(parts_, std::move(v)); }
    int64_t superclassValue() const { return superclass_; }
    void setSuperclassValue(int64_t v) { superclass_ = v; }
    int64_t totalValue() const { return static_cast<int64_t>(price_) * quantity_; }

protected:
    bool initWithContext(const std::shared_ptr<SDBContext>& context) override;

private:
    std::string itemID_;
    double price_ = 0;
    int64_t quantity_ = 0;
    sdb::Ref<Item> shared_, skipped_, owned_;
    plat::Array parts_;
    int64_t superclass_ = 0;
    int64_t hash_ = 0;
};

/// A subclass adding one property and a transient one.
class SpecialListing : public sdb::Record<SpecialListing, Listing> {
public:
    static const sdb::ClassInfo& classInfo();
    std::string extra() const { return extra_; }
    void setExtra(std::string v) { assign<&SpecialListing::setExtra>(extra_, std::move(v)); }

private:
    std::string extra_;
};

/// Never deleted automatically.
class Keeper : public sdb::Record<Keeper, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();
};

/// Registers the classes above (idempotent).
void registerTestRecords();

}  // namespace storetest
