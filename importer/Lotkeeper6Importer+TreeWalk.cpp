// The walk of an old report or scheduler-event tree into its section: folders rebuilt with their titles and order,
// members converted one by one through the per-item guard, each folder written once after its last member.
#include "LK6_Sources/LKTreeItemGroup.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "importer/LKOldItemGuard.h"
#include "importer/LKOldTreeWalk.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/SystemLog.h"

void Lotkeeper6Importer::importOldTreeGroup(const OldTreeWalk& walk, const LKTreeItemGroup& group,
                                            const std::shared_ptr<LKOutlineGroup>& into, uint64_t* inOutAllCount,
                                            uint64_t* inOutCompletedCount) {
    QF_PARAM_ASSERT(NULL != inOutAllCount);
    QF_PARAM_ASSERT(NULL != inOutCompletedCount);
    CallbackProxy proxy = remoteObjectProxy();
    const bool allowTrash = walk.oldTrashIntoSectionTrash;
    for (const plat::Value& child : group.children()) {
        if (walk.isMember(child)) {
            imp::convertOldItem(
                dataManager_->databaseContext().get(), journal_.get(), walk.kind, [&] { return walk.titleOf(child); },
                [&](std::shared_ptr<SDBObject>& made) {
                    made = walk.convert(child);
                    if (!made) return;
                    // The folder is written once after its last member (below), not after each one.
                    auto filed = walk.section.insertItem(made, NSNotFound, into, false, allowTrash, false);
                    made->saveRecursively();
                    imp::releaseFiledRecord(filed);
                });
            ++*inOutCompletedCount;
        } else if (auto oldGroup = child.objectAs<LKTreeItemGroup>()) {
            std::shared_ptr<LKOutlineGroup> destination;
            std::shared_ptr<sdb::Referable> filed;
            if (walk.oldTrashIntoSectionTrash && oldGroup->identifier == kLKTrashGroupIdentifier) {
                destination = walk.section.trashGroup();
            } else {
                destination = LKOutlineGroup::create(dataManager_->databaseContext(), oldGroup->title);
                filed = walk.section.insertItem(destination, NSNotFound, into, false, allowTrash, false);
            }
            // The destination is written at the end of its own walk.
            importOldTreeGroup(walk, *oldGroup, destination, inOutAllCount, inOutCompletedCount);
            imp::releaseFiledRecord(filed);
        } else {
            plat::logf("unknown child in %@ tree group with class %@", walk.treeName, classNameOfTreeMember(child));
        }
        sendTreeWalkProgress(proxy, *inOutCompletedCount, *inOutAllCount);
    }
    into->save();
}
