// Full-text metadata of record classes. Minimal definitions until the full-text index is built; the indexing of
// changed texts itself goes through fullTextIndexer() from the change handler.
#include "QFLevelDB/Sources/SDBContext.h"

void SDBContext::saveFTMetadataForClass(const sdb::ClassInfo&) {}

void SDBContext::updateFTIndexesIfMetadataChanged() {}
