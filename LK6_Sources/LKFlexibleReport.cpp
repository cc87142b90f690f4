// Report definitions of the previous version.
#include "LK6_Sources/LKFlexibleReport.h"

#include <algorithm>

#include "QFKit/NSColor+QFExtensions.h"
#include "QFKit/NSDate+QFExtensions.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Uuid.h"
#include "platform/coredata/ManagedObjectContext.h"

using plat::Value;

namespace {

// Keeps a report definition whose colours and curve keys live on a linked load row, while dates,
// title and filters are attributes of the report itself. Getters read the load row once and cache
// the result, setters write the row and then update or drop the cache, and a fault clears it all.
// Key lists are converted between string vectors and stored arrays on the way, and entries that
// are not strings are left out when reading.
std::optional<std::vector<std::string>> stringsOf(const Value& v) {
    if (!v.array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& s : *v.array()) {
        if (s.string()) out.push_back(*s.string());
    }
    return out;
}

// A missing list becomes nil and an empty one an empty array, so the two stay distinct when read
// back.
Value arrayOf(const std::optional<std::vector<std::string>>& keys) {
    if (!keys) return {};
    plat::Array a;
    for (const auto& k : *keys) a.emplace_back(k);
    return Value(std::move(a));
}

}  // namespace

Value LKFlexibleReport::loadValue(const char* key) const {
    auto load = stored("load").objectAs<plat::cd::ManagedObject>();
    return load ? load->valueForKey(key) : Value();
}

void LKFlexibleReport::setLoadValue(const char* key, const Value& v) {
    // Without a load row nothing is stored. The colour setters still keep the new colour in
    // memory, so it can be read until the report turns into a fault.
    if (auto load = stored("load").objectAs<plat::cd::ManagedObject>()) load->setValue(key, v);
}

Value LKFlexibleReport::tableHeaderColor() {
    if (!headerColor_) headerColor_ = loadValue("tableHeaderColor");
    return *headerColor_;
}

Value LKFlexibleReport::tableBorderColor() {
    if (!borderColor_) borderColor_ = loadValue("tableBorderColor");
    return *borderColor_;
}

void LKFlexibleReport::setTableHeaderColor(const Value& color) {
    setLoadValue("tableHeaderColor", color);
    headerColor_ = color;
}

void LKFlexibleReport::setTableBorderColor(const Value& color) {
    setLoadValue("tableBorderColor", color);
    borderColor_ = color;
}

std::optional<std::vector<std::string>> LKFlexibleReport::reportPropertyKeys() {
    // The outer optional means "not read yet", the inner one "no list stored", so a missing list
    // is cached as well.
    if (!propertyKeys_) propertyKeys_ = stringsOf(loadValue("propertyKeys"));
    return *propertyKeys_;
}

void LKFlexibleReport::setReportPropertyKeys(const std::optional<std::vector<std::string>>& keys) {
    setLoadValue("propertyKeys", arrayOf(keys));
    propertyKeys_.reset();
}

void LKFlexibleReport::addReportPropertyKey(const std::string& key) {
    auto keys = reportPropertyKeys().value_or(std::vector<std::string>{});
    // Edits a copy and stores the whole list again. Adding starts a list when there was none and
    // does not check for duplicates.
    keys.push_back(key);
    setReportPropertyKeys(keys);
}

void LKFlexibleReport::removeReportPropertyKey(const std::string& key) {
    auto keys = reportPropertyKeys();
    if (!keys) return;
    auto it = std::find(keys->begin(), keys->end(), key);
    // An unknown key returns before the setter, so the load row is not written. Only the first
    // match goes: removing "a" from "a", "b", "a" leaves "b", "a".
    if (it == keys->end()) return;
    keys->erase(it);
    setReportPropertyKeys(keys);
}

void LKFlexibleReport::awakeFromInsert() {
    // Without a context there is no load row, so the colours read as nil; the attributes below are
    // set either way.
    if (auto context = managedObjectContext()) {
        auto load = context->insertNewObjectForEntityForName("ReportLoad");
        load->setValue("tableHeaderColor", Value(NSColor::colorWithDeviceRed(0.85, 0.85, 0.85, 1.0)));
        load->setValue("tableBorderColor", Value(NSColor::colorWithDeviceRed(1, 1, 1, 1)));
        setValue("load", Value(load));
    }
    setValue("uniqueID", Value(plat::newUUIDString()));
    setValue("title", Value(plat::Bundle::mainBundle().localizedStringForKey("Untitled Report")));
    setValue("startDate", Value(plat::Date::now()));
    setValue("endDate", Value(plat::Date::now()));
    setValue("siteID", Value(static_cast<long long>(kLKFlexibleReportAllSitesIdentifier)));
    setValue("itemType", Value(0LL));
    setValue("accountID", Value(kLKFlexibleReportAllAccountsIdentifier));
}

std::string LKFlexibleReport::localizedDateFromTo() const {
    auto text = [&](const char* key) {
        Value v = stored(key);
        const auto* d = v.date();
        // A missing date gives empty text, so a report with neither date yields " - ".
        return d ? localizedStringForDateStyle(*d, plat::DateFormatterStyle::Long, plat::DateFormatterStyle::None)
                 : std::string();
    };
    return plat::format("%@ - %@", text("startDate"), text("endDate"));
}

void LKFlexibleReport::takeValuesFromReport(LKFlexibleReport& other) {
    // The copy gets its own ID and keeps its own load row: colours and keys pass through the
    // setters instead of the "load" link being copied, so later edits to one report do not reach
    // the other. The other report is not const because its getters fill their caches.
    setValue("uniqueID", Value(plat::newUUIDString()));
    setReportPropertyKeys(other.reportPropertyKeys());
    setTableBorderColor(other.tableBorderColor());
    setTableHeaderColor(other.tableHeaderColor());
    for (const char* key : {"startDate", "endDate", "xDateRangeType", "title", "accountID", "itemType", "siteID", "sku"}) {
        setValue(key, other.stored(key));
    }
}

void LKFlexibleReport::didTurnIntoFault() {
    headerColor_.reset();
    borderColor_.reset();
    propertyKeys_.reset();
}

Value LKFlexibleReport::valueForKey(std::string_view key) const {
    // The cached getters are not const, so the lookup drops const to let them fill their members.
    auto* self = const_cast<LKFlexibleReport*>(this);
    if (key == "dateRangeType") return Value(dateRangeType());
    if (key == "tableHeaderColor") return self->tableHeaderColor();
    if (key == "tableBorderColor") return self->tableBorderColor();
    if (key == "reportPropertyKeys") return arrayOf(self->reportPropertyKeys());
    return LKManagedObject::valueForKey(key);
}
