// LKEbayItemSpecific: its property table and its value helpers.
#include "model/listings/LKEbayItemSpecific.h"

#include "platform/QFError.h"

// Holds one name with a list of values and offers single-value access on top of that list. The
// helpers change the record through setName() and setValues(), so their changes take the same path
// as direct ones.
const sdb::ClassInfo& LKEbayItemSpecific::classInfo() {
    using C = LKEbayItemSpecific;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::name, &C::setName>("name"),
        sdb::prop<&C::values, &C::setValues>("values"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    static const sdb::ClassInfo info{"LKEbayItemSpecific", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}

std::shared_ptr<LKEbayItemSpecific> LKEbayItemSpecific::create(const std::shared_ptr<SDBContext>& context,
                                                             std::optional<std::string> name,
                                                             const std::optional<std::string>& value) {
    // Calls the one-argument create that the header brings in from Record; a null result is passed
    // on to the caller.
    auto specific = create(context);
    if (!specific) return nullptr;
    specific->setName(std::move(name));
    specific->setValue(value);
    return specific;
}

std::optional<std::string> LKEbayItemSpecific::value() const {
    // Looks at the first element only: if that is not a string the result is nil, even when
    // strings follow.
    if (!values_ || values_->empty() || !values_->front().isString()) return std::nullopt;
    return *values_->front().string();
}

void LKEbayItemSpecific::setValue(const std::optional<std::string>& value) {
    // Nil stores an unset list, not an empty one; the array comparison below tells the two apart.
    setValues(value ? std::optional<plat::Array>(plat::Array{*value}) : std::nullopt);
}

void LKEbayItemSpecific::addValue(const std::optional<std::string>& inValue) {
    QF_ASSERT_MSG(inValue.has_value(), "Invalid parameter not satisfying: nil != inValue");
    // Appends to a copy, with an unset list taken as empty, then stores the whole list.
    plat::Array list = values_.value_or(plat::Array{});
    list.push_back(*inValue);
    setValues(std::move(list));
}

bool LKEbayItemSpecific::itemSpecificsArrayIsEqualToArray(const plat::Array& a, const plat::Array& b) {
    auto specifics = [](const plat::Array& list) {
        std::vector<std::shared_ptr<LKEbayItemSpecific>> out;
        for (const auto& v : list) out.push_back(sdb::Ref<LKEbayItemSpecific>::fromValue(v).get());
        return out;
    };
    const auto x = specifics(a), y = specifics(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        // An element that is no item specific counts as unequal, even if both lists hold one at
        // the same place.
        if (!x[i] || !y[i] || x[i]->name() != y[i]->name()) return false;
    }
    // Order matters here as well: "S", "M" differs from "M", "S".
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i]->values() != y[i]->values()) return false;
    }
    return true;
}
