// The reports section's names.
#include "model/organisation/LKReportDataController.h"

#include "model/listings/LKLocalizedString.h"
#include "model/organisation/LKReport.h"
#include "platform/Text.h"

// Supplies the reports section's titles and search class; the root title is looked up as "Reports"
// before it is upper-cased, so the string table needs that spelling.
std::string LKReportDataController::rootGroupTitle() const {
    return plat::uppercaseString(lk::localizedString("Reports"));
}

std::string LKReportDataController::trashGroupTitle() const { return lk::localizedString("Deleted Reports"); }

const sdb::ClassInfo* LKReportDataController::classForSearch() const { return &LKEbayReport::classInfo(); }
