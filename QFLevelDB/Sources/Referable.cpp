// Identity and class questions shared by records and proxies.
#include "QFLevelDB/Sources/Referable.h"

#include "QFLevelDB/Sources/ClassInfo.h"

namespace sdb {

bool Referable::isKindOfClass(const ClassInfo& info) const {
    const ClassInfo* mine = recordClassInfo();
    // A proxy whose class is not registered has no class info and so answers false here, as it
    // does to the two questions below.
    return mine && mine->isSubclassOf(info);
}

bool Referable::isMemberOfClass(const ClassInfo& info) const { return recordClassInfo() == &info; }

bool Referable::conformsToProtocol(std::string_view protocolName) const {
    const ClassInfo* mine = recordClassInfo();
    return mine && mine->conformsToProtocol(protocolName);
}

bool Referable::isEqualTo(const plat::Object& other) const {
    if (this == &other) return true;
    const auto* handle = dynamic_cast<const Referable*>(&other);
    if (!handle) return false;
    const ClassInfo* mine = recordClassInfo();
    const ClassInfo* theirs = handle->recordClassInfo();
    // Without class info on both sides, two distinct handles are unequal. Otherwise the other's
    // class has to be this one's or lie below it, so which handle is asked matters.
    if (!mine || !theirs || !theirs->isSubclassOf(*mine)) return false;
    return uuid() == handle->uuid();
}

size_t Referable::hash() const { return std::hash<std::string>()(storageKey()); }

}  // namespace sdb
