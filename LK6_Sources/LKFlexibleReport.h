// A report definition of the previous version (entity "FlexibleReport", in the old report tree) with its bulkier
// values on a companion "ReportLoad" row: the table colours and the key paths of the report's curves.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LK6_Sources/LKManagedObject.h"

inline constexpr const char* kLKFlexibleReportAllAccountsIdentifier = "__ALL_ACCOUNTS__";
inline constexpr int64_t kLKFlexibleReportAllSitesIdentifier = -1;

class LKFlexibleReport : public LKManagedObject {
public:
    using LKManagedObject::LKManagedObject;

    int32_t dateRangeType() const { return static_cast<int32_t>(stored("xDateRangeType").int64Value()); }
    void setDateRangeType(int32_t v) { setValue("xDateRangeType", plat::Value(v)); }
    /// The colours of the companion row (nil without one), read once and kept.
    plat::Value tableHeaderColor();
    plat::Value tableBorderColor();
    /// Store on the companion row and keep the new colour.
    void setTableHeaderColor(const plat::Value& color);
    void setTableBorderColor(const plat::Value& color);
    /// The companion row's "propertyKeys"; nullopt without them.
    std::optional<std::vector<std::string>> reportPropertyKeys();
    void setReportPropertyKeys(const std::optional<std::vector<std::string>>& keys);
    void addReportPropertyKey(const std::string& key);
    void removeReportPropertyKey(const std::string& key);
    /// A new report: its companion row with grey and white table colours, a new unique ID, the title
    /// "Untitled Report", today as its range, all sites, item type 0 and all accounts.
    void awakeFromInsert() override;
    /// "%@ - %@" with both dates in long style.
    std::string localizedDateFromTo() const;
    /// takeValuesFromReport:
    void takeValuesFromReport(LKFlexibleReport& other);
    /// Drops the kept colours and keys. didTurnIntoFault
    void didTurnIntoFault() override;

    plat::Value valueForKey(std::string_view key) const override;

private:
    plat::Value stored(std::string_view key) const { return plat::cd::ManagedObject::valueForKey(key); }
    plat::Value loadValue(const char* key) const;
    void setLoadValue(const char* key, const plat::Value& v);
    std::optional<plat::Value> headerColor_, borderColor_;
    std::optional<std::optional<std::vector<std::string>>> propertyKeys_;
};
