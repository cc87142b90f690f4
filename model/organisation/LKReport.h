// LKReport, LKEbayReport and LKReportProperty: sales reports over a date range, with the curves they show.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QFKit/NSColor+QFExtensions.h"
#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKOutlineItemProtocol.h"
#include "model/organisation/StoredColor.h"
#include "platform/Date.h"

/// The account filter that stands for every account. kLKReportAllAccountsIdentifier
inline constexpr const char* kLKReportAllAccountsIdentifier = "__ALL_ACCOUNTS__";
/// The site filter that stands for every site. kLKReportAllSitesIdentifier
inline constexpr int64_t kLKReportAllSitesIdentifier = -1;

/// One curve of a report: the key path it shows and its colour. A sync child of its report.
class LKReportProperty : public sdb::Record<LKReportProperty, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    using Record::create;
    /// REQUIRES: a key path of some length ("0 < [inKeyPath length]"). initWithContext:keyPath:
    static std::shared_ptr<LKReportProperty> create(const std::shared_ptr<SDBContext>& context,
                                                    const std::string& inKeyPath);

    std::optional<std::string> keyPath() const { return keyPath_; }
    void setKeyPath(std::optional<std::string> v) { assign<&LKReportProperty::setKeyPath>(keyPath_, std::move(v)); }
    std::shared_ptr<NSColor> color() const { return color_ ? color_->color() : nullptr; }
    void setColor(std::shared_ptr<NSColor> v) { setStoredColor(lk::StoredColor::wrap(std::move(v))); }
    std::shared_ptr<lk::StoredColor> storedColor() const { return color_; }
    void setStoredColor(std::shared_ptr<lk::StoredColor> v) { assign<&LKReportProperty::setStoredColor>(color_, std::move(v)); }
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) {
        assign<&LKReportProperty::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v));
    }

private:
    std::optional<std::string> keyPath_, synchContainerStorageKey_;
    std::shared_ptr<lk::StoredColor> color_;
};

/// A report: range, filters, graph kind and curves. Used on the thread of its context.
class LKReport : public sdb::Record<LKReport, SDBObject>, public LKOutlineItemProtocol {
public:
    static const sdb::ClassInfo& classInfo();

#define LK_REPORT_FIELD(Type, getter, setter)                                                   \
    Type getter() const { return getter##_; }                                                   \
    void setter(Type v) { assign<&LKReport::setter>(getter##_, std::move(v)); }
    LK_REPORT_FIELD(std::optional<plat::Date>, startDate, setStartDate)
    LK_REPORT_FIELD(std::optional<plat::Date>, endDate, setEndDate)
    LK_REPORT_FIELD(int64_t, dateRangeType, setDateRangeType)
    LK_REPORT_FIELD(std::optional<std::string>, accountID, setAccountID)
    LK_REPORT_FIELD(int64_t, siteID, setSiteID)
    LK_REPORT_FIELD(std::optional<std::string>, sku, setSku)
    LK_REPORT_FIELD(int64_t, graphType, setGraphType)
    LK_REPORT_FIELD(std::optional<plat::Array>, properties, setProperties)
#undef LK_REPORT_FIELD
    std::optional<std::string> title() const override { return title_; }
    void setTitle(std::optional<std::string> v) { assign<&LKReport::setTitle>(title_, std::move(v)); }
    std::optional<std::string> parentGroupUUID() const override { return parentGroupUUID_; }
    void setParentGroupUUID(std::optional<std::string> v) override {
        assign<&LKReport::setParentGroupUUID>(parentGroupUUID_, std::move(v));
    }

    const std::string& storageKey() const override { return SDBObject::storageKey(); }
    std::string uuid() const override { return SDBObject::uuid(); }
    bool displayItemCount() const override { return false; }
    std::optional<std::string> itemCountString() const override { return std::nullopt; }
    plat::Value outlineViewImage() const override { return plat::Value(std::string("OV_ReportTemplate")); }
    plat::Value outlineViewStateImage() const override { return {}; }
    plat::Value secondaryOutlineViewStateImage() const override { return {}; }
    bool titleLabelEditable() const override { return true; }

    /// The range is open (type 3). openDateRangeSelected
    bool openDateRangeSelected() const { return dateRangeType_ == 3; }
    /// The curves, loaded, in order.
    std::vector<std::shared_ptr<LKReportProperty>> propertyRecords() const;
    /// propertyKeyPaths
    std::vector<std::string> propertyKeyPaths() const;
    /// propertyWithKeyPath:
    std::shared_ptr<LKReportProperty> propertyWithKeyPath(const std::string& keyPath) const;
    /// Keeps the curves with another key path (curves without one go too); does not save. removePropertyWithKeyPath:
    void removePropertyWithKeyPath(const std::string& keyPath);
    /// "start - end" in long date style; nil when a date is missing. localizedDateFromTo
    std::optional<std::string> localizedDateFromTo() const;

protected:
    /// The last seven days, every account and site. initWithContext:
    bool initWithContext(const std::shared_ptr<SDBContext>& context) override;

private:
    std::optional<std::string> title_, accountID_, sku_, parentGroupUUID_;
    std::optional<plat::Date> startDate_, endDate_;
    int64_t dateRangeType_ = 0, siteID_ = 0, graphType_ = 0;
    std::optional<plat::Array> properties_;
};

/// The report class the system creates and searches: adds the kind of listings covered. A sync container.
class LKEbayReport : public sdb::Record<LKEbayReport, LKReport> {
public:
    static const sdb::ClassInfo& classInfo();

    int64_t listingType() const { return listingType_; }
    void setListingType(int64_t v) { assign<&LKEbayReport::setListingType>(listingType_, v); }

private:
    int64_t listingType_ = 0;
};
