// LKAutorestartOptions: its property table and its descriptions.
#include "model/listings/LKAutorestartOptions.h"

#include "model/listings/LKLocalizedString.h"
#include "QFKit/NSDate+QFExtensions.h"

// Holds the settings and the outcome of relisting a listing automatically, and turns some of them
// into text. In the property table, kSkipCopy marks the restart outcome, so a copied listing
// starts without it, and kTransient keeps the queued mark in memory only. A new property that
// describes one particular restart needs kSkipCopy too. The text methods only read the fields and
// answer nothing when there is nothing to show.
const sdb::ClassInfo& LKAutorestartOptions::classInfo() {
    using C = LKAutorestartOptions;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::enabled, &C::setEnabled>("enabled"),
        sdb::prop<&C::type, &C::setType>("type"),
        sdb::prop<&C::enableWarning, &C::setEnableWarning>("enableWarning"),
        sdb::prop<&C::respectInventoryQuantity, &C::setRespectInventoryQuantity>("respectInventoryQuantity"),
        sdb::prop<&C::restartedTime, &C::setRestartedTime>("restartedTime", sdb::kSkipCopy),
        sdb::prop<&C::restartedListingUUID, &C::setRestartedListingUUID>("restartedListingUUID", sdb::kSkipCopy),
        sdb::prop<&C::errorReceived, &C::setErrorReceived>("errorReceived", sdb::kSkipCopy),
        sdb::prop<&C::errorString, &C::setErrorString>("errorString", sdb::kSkipCopy),
        sdb::prop<&C::moveListingsAfterLaunch, &C::setMoveListingsAfterLaunch>("moveListingsAfterLaunch"),
        sdb::prop<&C::destinationGroupUUID, &C::setDestinationGroupUUID>("destinationGroupUUID"),
        sdb::prop<&C::autorestartOperationQueued, &C::setAutorestartOperationQueued>("autorestartOperationQueued", sdb::kTransient | sdb::kSkipCopy),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
        sdb::prop<&C::machineID, &C::setMachineID>("machineID"),
    };
    static const sdb::ClassInfo info{"LKAutorestartOptions", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}

// The field initialiser says false, so a record has this setting on from the start only because it
// passes through here.
bool LKAutorestartOptions::initWithContext(const std::shared_ptr<SDBContext>& context) {
    // Given before the record is registered, so that it is its first value rather than a tracked change.
    respectInventoryQuantity_ = true;
    return Super::initWithContext(context);
}

std::optional<std::string> LKAutorestartOptions::restartedTimeString() const {
    if (!restartedTime_) return std::nullopt;
    return shortLocalizedString(*restartedTime_);
}

std::optional<std::string> LKAutorestartOptions::localizedDescription() const {
    // The switch is tested before the type, so a disabled record has no description even when its
    // type is 1.
    if (!enabled_) return std::nullopt;
    switch (type_) {
        case 0:
            return lk::localizedString("Relist with Changes");
        case 1:
            return lk::localizedString("Relist with Image and Description changes");
        default:
            // A type number outside 0 and 1 is accepted by setType() and simply has no
            // description.
            return std::nullopt;
    }
}
