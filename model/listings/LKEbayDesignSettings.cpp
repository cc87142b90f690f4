// LKEbayDesignSettings: its property table.
#include "model/listings/LKEbayDesignSettings.h"

// Describes the design record to the record layer: each property name is tied to the getter and
// setter through which it is read and written.
const sdb::ClassInfo& LKEbayDesignSettings::classInfo() {
    using C = LKEbayDesignSettings;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::useDesign, &C::setUseDesign>("useDesign"),
        sdb::prop<&C::designIdentifier, &C::setDesignIdentifier>("designIdentifier"),
        sdb::prop<&C::useLayout, &C::setUseLayout>("useLayout"),
        sdb::prop<&C::layoutName, &C::setLayoutName>("layoutName"),
        sdb::prop<&C::designProperties, &C::setDesignProperties>("designProperties"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    // Built on the first call and shared by later ones, so the returned reference stays valid
    // while the program runs.
    static const sdb::ClassInfo info{"LKEbayDesignSettings", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}
