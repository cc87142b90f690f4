// LKEbayDepositOptions: its property table.
#include "model/listings/LKEbayDepositOptions.h"

const sdb::ClassInfo& LKEbayDepositOptions::classInfo() {
    using C = LKEbayDepositOptions;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::useDeposit, &C::setUseDeposit>("useDeposit"),
        sdb::prop<&C::depositAmount, &C::setDepositAmount>("depositAmount"),
        sdb::prop<&C::daysToFullPayment, &C::setDaysToFullPayment>("daysToFullPayment"),
        sdb::prop<&C::hoursToDeposit, &C::setHoursToDeposit>("hoursToDeposit"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    static const sdb::ClassInfo info{"LKEbayDepositOptions", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}

bool LKEbayDepositOptions::initWithContext(const std::shared_ptr<SDBContext>& context) {
    if (!Super::initWithContext(context)) return false;
    setDaysToFullPayment(7);
    setHoursToDeposit(48);
    return true;
}
