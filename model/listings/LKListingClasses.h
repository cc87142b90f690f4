// Registration of the listing model's record classes.
#pragma once

#include <memory>
#include <vector>

class SDBContext;
class SDBObject;
namespace sdb {
class ClassInfo;
}

namespace lk {

/// Registers every record class of the listing model with the class registry (idempotent). Call once at start-up,
/// before a store that holds listing records is opened.
void registerListingClasses();

/// One record class of the listing model and a factory of new records of it (initWithContext:).
struct ListingClass {
    const sdb::ClassInfo* info;
    std::shared_ptr<SDBObject> (*create)(const std::shared_ptr<SDBContext>& context);
};

/// The classes registerListingClasses() registers.
const std::vector<ListingClass>& listingClasses();

}  // namespace lk
