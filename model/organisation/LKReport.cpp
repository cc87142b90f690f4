// Reports and their curves.
#include "model/organisation/LKReport.h"

#include "QFKit/NSDate+QFExtensions.h"
#include "platform/QFError.h"

namespace {
// Describes reports and their curves to the record store, and reads and edits a report's curve
// list. A report keeps its curves as references in one array; propertyRecords loads them and the
// key-path methods work on that loaded list, so a reference that does not load is invisible to
// them. No method here calls save, and a new curve joins a report when the caller puts it into
// properties. LKEbayReport inherits the list handling and the starting values.
constexpr double kOneDay = 86400.0;
}

const sdb::ClassInfo& LKReportProperty::classInfo() {
    using C = LKReportProperty;
    // The colour is stored as its StoredColor wrapper under the name "color"; color() and
    // setColor() convert to and from NSColor.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::keyPath, &C::setKeyPath>("keyPath"),
        sdb::prop<&C::storedColor, &C::setStoredColor>("color"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    static const sdb::ClassInfo info{"LKReportProperty", &Super::classInfo(), kProperties,
                                     {.protocols = {"SDBSynchChild"}}};
    return info;
}

std::shared_ptr<LKReportProperty> LKReportProperty::create(const std::shared_ptr<SDBContext>& context,
                                                           const std::string& inKeyPath) {
    QF_PARAM_ASSERT(0 < inKeyPath.length());
    auto property = create(context);
    if (!property) return nullptr;
    property->setKeyPath(inKeyPath);
    property->setColor(NSColor::randomColor());
    return property;
}

const sdb::ClassInfo& LKReport::classInfo() {
    using C = LKReport;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::title, &C::setTitle>("title", sdb::kIndexed | sdb::kFullText),
        sdb::prop<&C::startDate, &C::setStartDate>("startDate"),
        sdb::prop<&C::endDate, &C::setEndDate>("endDate"),
        sdb::prop<&C::dateRangeType, &C::setDateRangeType>("dateRangeType"),
        sdb::prop<&C::accountID, &C::setAccountID>("accountID", sdb::kIndexed),
        sdb::prop<&C::siteID, &C::setSiteID>("siteID"),
        sdb::prop<&C::sku, &C::setSku>("sku", sdb::kFullText),
        sdb::prop<&C::graphType, &C::setGraphType>("graphType"),
        sdb::prop<&C::properties, &C::setProperties>("properties"),
        sdb::prop<&C::parentGroupUUID, &C::setParentGroupUUID>("parentGroupUUID"),
    };
    static const sdb::ClassInfo info{"LKReport", &Super::classInfo(), kProperties,
                                     {.protocols = {"LKOutlineItemProtocol"}}};
    return info;
}

bool LKReport::initWithContext(const std::shared_ptr<SDBContext>& context) {
    if (!SDBObject::initWithContext(context)) return false;
    // Read once, so that both ends come from the same instant and lie exactly 7 * 86400 = 604800
    // seconds apart. These are fixed 24-hour days, not calendar days.
    const plat::Date now = plat::Date::now();
    setStartDate(now.dateByAddingTimeInterval(-7 * kOneDay));
    setEndDate(now);
    setDateRangeType(0);
    setAccountID(std::string(kLKReportAllAccountsIdentifier));
    // Must be set here: the member starts at 0, while -1 stands for every site.
    setSiteID(kLKReportAllSitesIdentifier);
    setGraphType(0);
    return true;
}

// The result can be shorter than properties: with three references of which the second does not
// load, the third record stands at index 1. Don't use these positions as indexes into the stored
// array.
std::vector<std::shared_ptr<LKReportProperty>> LKReport::propertyRecords() const {
    std::vector<std::shared_ptr<LKReportProperty>> records;
    if (!properties_) return records;
    for (const plat::Value& element : *properties_) {
        if (auto p = sdb::Ref<LKReportProperty>::fromValue(element).get()) records.push_back(p);
    }
    return records;
}

std::vector<std::string> LKReport::propertyKeyPaths() const {
    std::vector<std::string> paths;
    for (const auto& p : propertyRecords()) {
        if (auto path = p->keyPath()) paths.push_back(*path);
    }
    return paths;
}

// The first match wins if two curves share a key path; a curve without one never matches.
std::shared_ptr<LKReportProperty> LKReport::propertyWithKeyPath(const std::string& keyPath) const {
    for (const auto& p : propertyRecords()) {
        if (p->keyPath() == keyPath) return p;
    }
    return nullptr;
}

// Rebuilds the array from the loaded curves, so references that do not load are dropped as well.
// Removing the last curve leaves an empty array, not nil.
void LKReport::removePropertyWithKeyPath(const std::string& keyPath) {
    plat::Array kept;
    for (const auto& p : propertyRecords()) {
        if (p->keyPath() && *p->keyPath() != keyPath) kept.push_back(sdb::Ref<LKReportProperty>(p).toValue());
    }
    setProperties(std::move(kept));
}

std::optional<std::string> LKReport::localizedDateFromTo() const {
    if (!startDate_ || !endDate_) return std::nullopt;
    return localizedStringForDateStyle(*startDate_, plat::DateFormatterStyle::Long, plat::DateFormatterStyle::None) +
           " - " +
           localizedStringForDateStyle(*endDate_, plat::DateFormatterStyle::Long, plat::DateFormatterStyle::None);
}

const sdb::ClassInfo& LKEbayReport::classInfo() {
    using C = LKEbayReport;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::listingType, &C::setListingType>("listingType"),
    };
    // The sync container protocol is declared here and not on LKReport, while the curves are
    // declared sync children.
    static const sdb::ClassInfo info{"LKEbayReport", &Super::classInfo(), kProperties,
                                     {.protocols = {"SDBSynchContainer"}}};
    return info;
}
