// Resource and Application Support folders of the listing model, from the main bundle.
#include "model/listings/LKResourceFolders.h"

#include "platform/Bundle.h"
#include "platform/Paths.h"

namespace lk {

std::string applicationSupportFolder() {
    const auto& bundle = plat::Bundle::mainBundle();
    auto base = plat::userApplicationSupportDirectory().value_or(plat::temporaryDirectory());
    return plat::appendPathComponent(base, bundle.objectForInfoDictionaryKey("CFBundleName").stringValue());
}

std::optional<std::string> bundleResourcePath(const std::string& name, const std::string& type) {
    return plat::Bundle::mainBundle().pathForResource(name, type);
}

}  // namespace lk
