// The smart-group step: the old smart groups over items become smart groups of the listings section.
#include "importer/Lotkeeper6Importer.h"

void Lotkeeper6Importer::importSmartGroupsWithDataManager(const CallbackProxy& proxy) { finishStep(4, proxy); }
