// Text blocks.
#include "model/organisation/LKTextBlock.h"

#include <algorithm>

#include "platform/Text.h"

// Describes the text block's three stored properties to the record system and derives its macro
// names, which are computed from the current name on each call and not stored.
const sdb::ClassInfo& LKTextBlock::classInfo() {
    using C = LKTextBlock;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::name, &C::setName>("name"),
        sdb::prop<&C::message, &C::setMessage>("message"),
        sdb::prop<&C::parentGroupUUID, &C::setParentGroupUUID>("parentGroupUUID"),
    };
    static const sdb::ClassInfo info{"LKTextBlock", &Super::classInfo(), kProperties,
                                     {.protocols = {"LKOutlineItemProtocol", "SDBSynchContainer"}}};
    return info;
}

std::vector<std::string> LKTextBlock::macroNames() const {
    if (!name_) return {};
    std::string macro = *name_;
    std::replace(macro.begin(), macro.end(), ' ', '_');
    // "Best Regards" gives "Best_Regards" and "best_regards"; a name already in lower case without
    // spaces gives the same string twice.
    return {macro, plat::lowercaseString(macro)};
}
