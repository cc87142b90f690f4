// Registration of the organisation model's record classes.
#pragma once

#include <memory>
#include <vector>

class SDBContext;
class SDBObject;
namespace sdb {
class ClassInfo;
}

namespace lk {

/// Registers every record class of the organisation model (and the archived values its records hold) with the
/// store; idempotent. Call once at start-up, after registerListingClasses(), before a store is opened.
void registerOrganisationClasses();

/// One record class of the organisation model and a factory of new records of it (initWithContext:).
struct OrganisationClass {
    const sdb::ClassInfo* info;
    std::shared_ptr<SDBObject> (*create)(const std::shared_ptr<SDBContext>& context);
};

/// The classes registerOrganisationClasses() registers.
const std::vector<OrganisationClass>& organisationClasses();

}  // namespace lk
