// The smart-group step. Old smart groups are not converted yet: the ones the listing step met are counted in the
// log, so that what did not carry over is said rather than dropped silently.
#include "importer/Lotkeeper6Importer.h"
#include "platform/SystemLog.h"

void Lotkeeper6Importer::importSmartGroupsWithDataManager(const CallbackProxy& proxy) {
    plat::Array& waiting = listingSmartGroupsToImport();
    if (!waiting.empty()) {
        plat::logf("%@ old smart groups were not imported: smart groups are not carried over yet",
                   plat::Value(static_cast<unsigned long long>(waiting.size())));
        waiting.clear();
    }
    finishStep(4, proxy);
}
