// Resource and Application Support folders of the listing model, from the main bundle.
#include "model/listings/LKResourceFolders.h"

#include "QFKit/NSBundle+QFExtensions.h"
#include "platform/Bundle.h"

namespace lk {

std::string applicationSupportFolder() { return ::applicationSupportFolder(plat::Bundle::mainBundle()); }

std::optional<std::string> bundleResourcePath(const std::string& name, const std::string& type) {
    return plat::Bundle::mainBundle().pathForResource(name, type);
}

}  // namespace lk
