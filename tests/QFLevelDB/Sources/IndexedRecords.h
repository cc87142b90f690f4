// Record classes for the index and fetch tests: one property of each index family, a derived indexed value, a
// to-one reference and a subclass. Never deleted automatically, so tests need not hold every record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "QFLevelDB/Sources/Ref.h"

namespace indextest {

class Lot : public sdb::Record<Lot, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    std::optional<std::string> title() const { return title_; }
    void setTitle(std::optional<std::string> v) { assign<&Lot::setTitle>(title_, std::move(v)); }
    int64_t quantity() const { return quantity_; }
    void setQuantity(int64_t v) { assign<&Lot::setQuantity>(quantity_, v); }
    double price() const { return price_; }
    void setPrice(double v) { assign<&Lot::setPrice>(price_, v); }
    float ratio() const { return ratio_; }
    void setRatio(float v) { assign<&Lot::setRatio>(ratio_, v); }
    std::optional<plat::Date> when() const { return when_; }
    void setWhen(std::optional<plat::Date> v) { assign<&Lot::setWhen>(when_, v); }
    bool flag() const { return flag_; }
    void setFlag(bool v) { assign<&Lot::setFlag>(flag_, v); }
    /// Not indexed: predicates on it are evaluated in memory.
    std::optional<std::string> sku() const { return sku_; }
    void setSku(std::optional<std::string> v) { assign<&Lot::setSku>(sku_, std::move(v)); }
    sdb::Ref<Lot> parent() const { return parent_; }
    void setParent(sdb::Ref<Lot> v) { assign<&Lot::setParent>(parent_, std::move(v)); }
    /// Derived from price and quantity; indexed.
    double total() const { return price_ * static_cast<double>(quantity_); }

private:
    std::optional<std::string> title_;
    int64_t quantity_ = 0;
    double price_ = 0;
    float ratio_ = 0;
    std::optional<plat::Date> when_;
    bool flag_ = false;
    std::optional<std::string> sku_;
    sdb::Ref<Lot> parent_;
};

class SubLot : public sdb::Record<SubLot, Lot> {
public:
    static const sdb::ClassInfo& classInfo();
};

/// Two full-text properties.
class Note : public sdb::Record<Note, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();
    std::optional<std::string> title() const { return title_; }
    void setTitle(std::optional<std::string> v) { assign<&Note::setTitle>(title_, std::move(v)); }
    std::optional<std::string> subtitle() const { return subtitle_; }
    void setSubtitle(std::optional<std::string> v) { assign<&Note::setSubtitle>(subtitle_, std::move(v)); }

private:
    std::optional<std::string> title_;
    std::optional<std::string> subtitle_;
};

/// The end of a two-step path: a labelled tag.
class Tag : public sdb::Record<Tag, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();
    std::optional<std::string> label() const { return label_; }
    void setLabel(std::optional<std::string> v) { assign<&Tag::setLabel>(label_, std::move(v)); }

private:
    std::optional<std::string> label_;
};

/// A child record whose values feed its holder's indexed values; names its holder as its sync container.
class Detail : public sdb::Record<Detail, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();
    int64_t count() const { return count_; }
    void setCount(int64_t v) { assign<&Detail::setCount>(count_, v); }
    sdb::Ref<Tag> tag() const { return tag_; }
    void setTag(sdb::Ref<Tag> v) { assign<&Detail::setTag>(tag_, std::move(v)); }
    std::optional<std::string> synchContainerStorageKey() const { return container_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) {
        assign<&Detail::setSynchContainerStorageKey>(container_, std::move(v));
    }

private:
    int64_t count_ = 0;
    sdb::Ref<Tag> tag_;
    std::optional<std::string> container_;
};

/// Holds a detail; two indexed values read through it ("detail.count" and "detail.tag.label").
class Holder : public sdb::Record<Holder, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();
    sdb::Ref<Detail> detail() const { return detail_; }
    void setDetail(sdb::Ref<Detail> v) { assign<&Holder::setDetail>(detail_, std::move(v)); }
    int64_t detailCount() const {
        auto d = detail_.get();
        return d ? d->count() : -1;
    }
    std::optional<std::string> tagLabel() const {
        auto d = detail_.get();
        auto t = d ? d->tag().get() : nullptr;
        return t ? t->label() : std::nullopt;
    }

private:
    sdb::Ref<Detail> detail_;
};

/// A sync container with an array of details; two indexed values read through every record of the array
/// ("details.count" and "details.tag.label").
class Shelf : public sdb::Record<Shelf, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();
    std::optional<plat::Array> details() const { return details_; }
    void setDetails(std::optional<plat::Array> v) { assign<&Shelf::setDetails>(details_, std::move(v)); }
    /// The sum of the details' counts.
    int64_t total() const {
        int64_t sum = 0;
        for (const plat::Value& v : details_.value_or(plat::Array{})) {
            if (auto d = sdb::Ref<Detail>::fromValue(v).get()) sum += d->count();
        }
        return sum;
    }
    /// The details' tag labels joined with ","; nil when no detail has a labelled tag.
    std::optional<std::string> labels() const {
        std::optional<std::string> joined;
        for (const plat::Value& v : details_.value_or(plat::Array{})) {
            auto d = sdb::Ref<Detail>::fromValue(v).get();
            auto t = d ? d->tag().get() : nullptr;
            if (!t || !t->label()) continue;
            joined = joined ? *joined + "," + *t->label() : *t->label();
        }
        return joined;
    }

private:
    std::optional<plat::Array> details_;
};

/// Indexed values of each family that a new record holds before anything is set: a text, a date, a number and a
/// flag, each with its default.
class Plain : public sdb::Record<Plain, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();
    std::string kind() const { return kind_; }
    void setKind(std::string v) { assign<&Plain::setKind>(kind_, std::move(v)); }
    plat::Date since() const { return since_; }
    void setSince(plat::Date v) { assign<&Plain::setSince>(since_, v); }
    int64_t level() const { return level_; }
    void setLevel(int64_t v) { assign<&Plain::setLevel>(level_, v); }
    bool active() const { return active_; }
    void setActive(bool v) { assign<&Plain::setActive>(active_, v); }

private:
    std::string kind_ = "plain";
    plat::Date since_ = plat::Date(0.0);
    int64_t level_ = 0;
    bool active_ = false;
};

/// Registers the classes above (idempotent).
void registerIndexedRecords();

}  // namespace indextest
