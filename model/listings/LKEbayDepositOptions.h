// LKEbayDepositOptions: the deposit a listing asks of the buyer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKAmount.h"
#include "platform/Value.h"

/// Deposit settings of an eBay listing; a sync child of the listing.
class LKEbayDepositOptions : public sdb::Record<LKEbayDepositOptions, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    bool useDeposit() const { return useDeposit_; }
    void setUseDeposit(bool v) { assign<&LKEbayDepositOptions::setUseDeposit>(useDeposit_, v); }
    sdb::Ref<LKAmount> depositAmount() const { return depositAmount_; }
    void setDepositAmount(sdb::Ref<LKAmount> v) { assign<&LKEbayDepositOptions::setDepositAmount>(depositAmount_, std::move(v)); }
    /// 7 for a new record.
    int64_t daysToFullPayment() const { return daysToFullPayment_; }
    void setDaysToFullPayment(int64_t v) { assign<&LKEbayDepositOptions::setDaysToFullPayment>(daysToFullPayment_, v); }
    /// 48 for a new record.
    int64_t hoursToDeposit() const { return hoursToDeposit_; }
    void setHoursToDeposit(int64_t v) { assign<&LKEbayDepositOptions::setHoursToDeposit>(hoursToDeposit_, v); }
    /// Storage key of the owning listing.
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) { assign<&LKEbayDepositOptions::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v)); }

protected:
    bool initWithContext(const std::shared_ptr<SDBContext>& context) override;

private:
    bool useDeposit_ = false;
    sdb::Ref<LKAmount> depositAmount_;
    int64_t daysToFullPayment_ = 0;
    int64_t hoursToDeposit_ = 0;
    std::optional<std::string> synchContainerStorageKey_;
};
