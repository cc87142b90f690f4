// Registration of the organisation model's record classes.
#include "model/organisation/LKOrganisationClasses.h"

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SynchClassHooks.h"
#include "model/organisation/LKAddress.h"
#include "model/organisation/LKDeletedOrder.h"
#include "model/organisation/LKEbayMessage.h"
#include "model/organisation/LKEbayOrder.h"
#include "model/organisation/LKEbayOrderShippingDetails.h"
#include "model/organisation/LKEbayOrderTransaction.h"
#include "model/organisation/LKMailTemplate.h"
#include "model/organisation/LKOrder.h"
#include "model/organisation/LKOutlineGroup.h"
#include "model/organisation/LKPayPalTransaction.h"
#include "model/organisation/LKReport.h"
#include "model/organisation/LKSchedulerEvent.h"
#include "model/organisation/LKSchedulerEventAction.h"
#include "model/organisation/LKTextBlock.h"
#include "model/organisation/StoredAttributedString.h"
#include "model/organisation/StoredColor.h"

namespace lk {

namespace {

// Derives two things from one list of record classes: their registration with the store and the
// table of infos and factories given to callers. A class added to the Classes alias therefore
// reaches both, in the order of the list. Registration also covers the store's own classes, the
// hashing rule for smart groups and the archived value types, none of which appear in the table.
template <class... T>
struct ClassList {
    static void registerAll() { (sdb::ClassRegistry::shared().registerClass<T>(), ...); }
    static std::vector<OrganisationClass> infos() {
        // The lambda captures nothing, which lets it convert to the plain function pointer in
        // OrganisationClass; a capture would break that. Returning the base type gives all the
        // factories one signature.
        return {OrganisationClass{&T::classInfo(), [](const std::shared_ptr<SDBContext>& context) {
            return std::shared_ptr<SDBObject>(T::create(context));
        }}...};
    }
};

using Classes = ClassList<LKOutlineGroup, LKSchedulerEvent, LKSchedulerEventAction, LKReport, LKEbayReport,
                          LKReportProperty, LKEbayMessage, LKOrder, LKEbayOrder, LKDeletedOrder,
                          LKEbayOrderTransaction, LKEbayOrderShippingDetails, LKAddress, LKPayPalTransaction,
                          LKTextBlock, LKMailTemplate>;

}  // namespace

void registerOrganisationClasses() {
    // The section controllers keep the store's smart groups in their smart-groups roots.
    sdb::registerStoreClasses();
    // A smart group's cached search result is no content of its own: evaluating it again changes nothing to push.
    synch::registerSynchClassHooks("SDBSmartGroup", {.keysExcludedFromHashing = {"foundObjectIDs"}, .markDirtyWithoutSynchContainerStorageKey = false});
    StoredColor::registerArchiveClass();
    StoredAttributedString::registerArchiveClass();
    Classes::registerAll();
}

const std::vector<OrganisationClass>& organisationClasses() {
    // Built on the first call and then kept, so the returned reference stays valid. Asking for the
    // table registers nothing; registerOrganisationClasses has to be called for that.
    static const std::vector<OrganisationClass> classes = Classes::infos();
    return classes;
}

}  // namespace lk
