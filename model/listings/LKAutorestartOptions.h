// LKAutorestartOptions: automatic relisting of a listing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "platform/Value.h"

/// Automatic relisting settings of an eBay listing; a sync child of the listing. The restart state (time, listing, error) is not copied with the listing.
class LKAutorestartOptions : public sdb::Record<LKAutorestartOptions, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    bool enabled() const { return enabled_; }
    void setEnabled(bool v) { assign<&LKAutorestartOptions::setEnabled>(enabled_, v); }
    /// 0 relist with changes, 1 relist with image and description changes.
    int64_t type() const { return type_; }
    void setType(int64_t v) { assign<&LKAutorestartOptions::setType>(type_, v); }
    bool enableWarning() const { return enableWarning_; }
    void setEnableWarning(bool v) { assign<&LKAutorestartOptions::setEnableWarning>(enableWarning_, v); }
    /// YES for a new record.
    bool respectInventoryQuantity() const { return respectInventoryQuantity_; }
    void setRespectInventoryQuantity(bool v) { assign<&LKAutorestartOptions::setRespectInventoryQuantity>(respectInventoryQuantity_, v); }
    std::optional<plat::Date> restartedTime() const { return restartedTime_; }
    void setRestartedTime(std::optional<plat::Date> v) { assign<&LKAutorestartOptions::setRestartedTime>(restartedTime_, std::move(v)); }
    std::optional<std::string> restartedListingUUID() const { return restartedListingUUID_; }
    void setRestartedListingUUID(std::optional<std::string> v) { assign<&LKAutorestartOptions::setRestartedListingUUID>(restartedListingUUID_, std::move(v)); }
    bool errorReceived() const { return errorReceived_; }
    void setErrorReceived(bool v) { assign<&LKAutorestartOptions::setErrorReceived>(errorReceived_, v); }
    std::optional<std::string> errorString() const { return errorString_; }
    void setErrorString(std::optional<std::string> v) { assign<&LKAutorestartOptions::setErrorString>(errorString_, std::move(v)); }
    bool moveListingsAfterLaunch() const { return moveListingsAfterLaunch_; }
    void setMoveListingsAfterLaunch(bool v) { assign<&LKAutorestartOptions::setMoveListingsAfterLaunch>(moveListingsAfterLaunch_, v); }
    /// UUID of the outline group that receives launched listings.
    std::optional<std::string> destinationGroupUUID() const { return destinationGroupUUID_; }
    void setDestinationGroupUUID(std::optional<std::string> v) { assign<&LKAutorestartOptions::setDestinationGroupUUID>(destinationGroupUUID_, std::move(v)); }
    /// Kept in memory only.
    bool autorestartOperationQueued() const { return autorestartOperationQueued_; }
    void setAutorestartOperationQueued(bool v) { assign<&LKAutorestartOptions::setAutorestartOperationQueued>(autorestartOperationQueued_, v); }
    /// Storage key of the owning listing.
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) { assign<&LKAutorestartOptions::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v)); }
    std::optional<std::string> machineID() const { return machineID_; }
    void setMachineID(std::optional<std::string> v) { assign<&LKAutorestartOptions::setMachineID>(machineID_, std::move(v)); }

    /// The restart time in the short date and time style of the user's locale; nil without one.
    /// restartedTimeString
    std::optional<std::string> restartedTimeString() const;
    /// What the relisting does; nil when disabled or of an unknown type. localizedDescription
    std::optional<std::string> localizedDescription() const;

protected:
    bool initWithContext(const std::shared_ptr<SDBContext>& context) override;

private:
    bool enabled_ = false;
    int64_t type_ = 0;
    bool enableWarning_ = false;
    bool respectInventoryQuantity_ = false;
    std::optional<plat::Date> restartedTime_;
    std::optional<std::string> restartedListingUUID_;
    bool errorReceived_ = false;
    std::optional<std::string> errorString_;
    bool moveListingsAfterLaunch_ = false;
    std::optional<std::string> destinationGroupUUID_;
    bool autorestartOperationQueued_ = false;
    std::optional<std::string> synchContainerStorageKey_;
    std::optional<std::string> machineID_;
};
