// The guard every import step puts around the conversion of one old item (listing, auction copy, product, order,
// payment, message, report, event): a failure inside one conversion costs that item only. The item is logged and
// recorded in the import journal as not carried over, and the step goes on with the next one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

class LKImporterJournal;
class SDBContext;
class SDBObject;
namespace sdb {
class Referable;
}

namespace imp {

/// Turns a folder's entry for a converted record back into a fault once the record is written: the folder then no
/// longer keeps the record, and all it holds, in memory until the folder goes. The record is read again if anything
/// asks for it. A null entry (nothing was filed) is ignored.
void releaseFiledRecord(const std::shared_ptr<sdb::Referable>& filed);

/// Runs `convert` for one old item. `made` is where the conversion puts the new record as soon as it exists: when
/// the conversion throws, that record is taken out of the folder it was filed in and deleted from the new store, so
/// that no half-made record remains (records that delete themselves when unreferenced would go anyway; orders,
/// payments and messages would not). On a throw, the old item is logged with `kind` and the title `describe` answers (read only then)
/// and recorded in the journal (when given); the answer is false. True when the conversion ran to its end.
/// Everything the conversion writes into `store` (when given) goes to the database in one write when it ends, its
/// records, their counts and index entries together, rather than one write per change; a write the database
/// refuses stays pending and is told by the store's writeFailure, as any other. What a failed conversion wrote up to
/// its failure is written as well, so that the removal of its record finds what it has to take back.
bool convertOldItem(SDBContext* store, LKImporterJournal* journal, const std::string& kind,
                    const std::function<std::optional<std::string>()>& describe,
                    const std::function<void(std::shared_ptr<SDBObject>& made)>& convert);

/// The same for a conversion that makes no record of its own or files it at once.
inline bool convertOldItem(SDBContext* store, LKImporterJournal* journal, const std::string& kind,
                           const std::function<std::optional<std::string>()>& describe,
                           const std::function<void()>& convert) {
    return convertOldItem(store, journal, kind, describe, [&convert](std::shared_ptr<SDBObject>&) { convert(); });
}

}  // namespace imp
