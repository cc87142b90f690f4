// LKReportDataController: the section data controller of the saved reports.
#pragma once

#include "model/organisation/LKSectionDataController.h"

/// The reports section: identifier "reports", searched over LKEbayReport. No state of its own.
class LKReportDataController : public LKSectionDataController {
public:
    /// initWithDataManager:
    static std::shared_ptr<LKReportDataController> create(const std::shared_ptr<LKDataManager>& dataManager) {
        return make<LKReportDataController>(dataManager);
    }

    std::string className() const override { return "LKReportDataController"; }
    /// "reports". rootGroupIdentifier
    std::string rootGroupIdentifier() const override { return "reports"; }
    /// The localized "Reports", upper-cased. rootGroupTitle
    std::string rootGroupTitle() const override;
    /// The localized "Deleted Reports". trashGroupTitle
    std::string trashGroupTitle() const override;
    /// LKEbayReport. classForSearch
    const sdb::ClassInfo* classForSearch() const override;

protected:
    friend class LKSectionDataController;
    LKReportDataController() = default;
};
