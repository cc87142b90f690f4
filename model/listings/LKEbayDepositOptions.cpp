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
    // Given before the record is registered, so that they are its first values rather than tracked changes.
    daysToFullPayment_ = 7;
    hoursToDeposit_ = 48;
    return Super::initWithContext(context);
}
