// The per-item guard of the import steps.
#include "importer/LKOldItemGuard.h"

#include <exception>
#include <optional>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "importer/LKImporterJournal.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/SystemLog.h"

namespace imp {

namespace {

/// The old item's title for the log and the journal; nil when even reading it fails.
std::optional<std::string> titleOf(const std::function<std::optional<std::string>()>& describe) noexcept {
    if (!describe) return std::nullopt;
    try {
        return describe();
    } catch (...) {
        return std::nullopt;
    }
}

/// Takes a record the failed conversion made out of the folder it was already filed in, then deletes it unless
/// something else holds it. A failure here is logged: the step goes on.
void discardRecord(const std::shared_ptr<SDBObject>& record) noexcept {
    if (!record) return;
    try {
        const std::shared_ptr<SDBContext> context = record->context();
        if (!context || context->databaseClosed() || record->wasDeleted()) return;
        const plat::Value parentUUID = record->valueForKey("parentGroupUUID");
        if (const std::string* parent = parentUUID.string()) {
            auto group = std::dynamic_pointer_cast<LKOutlineGroup>(
                context->objectWithUUID(*parent, LKOutlineGroup::classInfo()));
            if (group && group->containsChild(*record)) group->removeChild(record, false);
        }
        if (context->referenceCountForStorageKey(record->storageKey()) != 0) return;
        context->deleteObjectFromDatabase(*record);
    } catch (const std::exception& exception) {
        plat::logf("Could not remove the record %@ of a failed conversion: %@", record->storageKey(), exception.what());
    }
}

}  // namespace

bool convertOldItem(SDBContext* store, LKImporterJournal* journal, const std::string& kind,
                    const std::function<std::optional<std::string>()>& describe,
                    const std::function<void(std::shared_ptr<SDBObject>& made)>& convert) {
    std::shared_ptr<SDBObject> made;
    std::string reason;
    // Opened outside the try: a throw reaches the handlers below with the batch still open, and it is committed
    // rather than dropped (records registered by then stay in memory and must find their bytes and entries stored).
    std::optional<SDBContext::WriteBatchScope> batch;
    if (store && !store->databaseClosed()) batch.emplace(*store);
    try {
        convert(made);
        if (batch) batch->commit();
        return true;
    } catch (const std::exception& exception) {
        reason = exception.what();
    } catch (...) {
        reason = "unknown error";
    }
    if (batch) batch->commit();
    discardRecord(made);
    const std::optional<std::string> title = titleOf(describe);
    plat::logf("Could not import old %@ '%@', it is left out: %@", kind, title.value_or("???"), reason);
    if (journal) journal->addItemNotImported(kind, title, reason);
    return false;
}

void releaseFiledRecord(const std::shared_ptr<sdb::Referable>& filed) {
    if (filed) filed->releaseTarget();
}

}  // namespace imp
