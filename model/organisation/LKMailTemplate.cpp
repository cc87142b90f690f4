// Mail templates.
#include "model/organisation/LKMailTemplate.h"

const sdb::ClassInfo& LKMailTemplate::classInfo() {
    using C = LKMailTemplate;
    // The quoted names are what the class info knows these properties by, so renaming a C++
    // accessor leaves them as they are, while editing a string changes the property's name.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::identifier, &C::setIdentifier>("identifier"),
        sdb::prop<&C::version, &C::setVersion>("version"),
        sdb::prop<&C::title, &C::setTitle>("title"),
        sdb::prop<&C::subject, &C::setSubject>("subject"),
        sdb::prop<&C::message, &C::setMessage>("message"),
        sdb::prop<&C::parentGroupUUID, &C::setParentGroupUUID>("parentGroupUUID"),
    };
    // Built once, on the first call, so callers share one object and may keep its address.
    static const sdb::ClassInfo info{"LKMailTemplate", &Super::classInfo(), kProperties,
                                     {.protocols = {"LKOutlineItemProtocol", "SDBSynchContainer"}}};
    return info;
}
