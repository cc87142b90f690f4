// The smart group as an outline node.
#include "model/organisation/LKSmartGroupNode.h"

#include "QFLevelDB/Sources/SDBProxy.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/QFError.h"

// Answers the outline's questions by asking group_ afresh on each call, so no child list is kept
// here that could go stale. Count, index and child array all read foundObjects() and so share its
// order, and the parent lookup rests on the index lookup. The methods dereference group_ without a
// test, which is why a node can't be built without one.
LKSmartGroupNode::LKSmartGroupNode(std::shared_ptr<SDBSmartGroup> group) : group_(std::move(group)) {
    // Tests the member, since the parameter is already moved from here.
    QF_PARAM_ASSERT(group_);
}

plat::Array LKSmartGroupNode::childrenArray() const {
    plat::Array children;
    for (const auto& proxy : group_->foundObjects()) {
        children.push_back(plat::Value(std::static_pointer_cast<plat::Object>(proxy)));
    }
    return children;
}

uint64_t LKSmartGroupNode::childCount() const { return group_->foundObjects().size(); }

uint64_t LKSmartGroupNode::indexOfChild(const sdb::Referable& node) const {
    const auto& found = group_->foundObjects();
    for (size_t i = 0; i < found.size(); ++i) {
        // A null entry is passed over but keeps its position: with null, A, B the index of B is 2,
        // as in childrenArray().
        if (found[i] && found[i]->isEqualTo(node)) return i;
    }
    return NSNotFound;
}

std::shared_ptr<SDBObject> LKSmartGroupNode::parentGroupForNode(const sdb::Referable& node) {
    if (indexOfChild(node) == NSNotFound) return nullptr;
    return group_;
}

std::shared_ptr<LKOutlineGroupProtocol> LKSmartGroupNode::outlineGroupOfNode(
    const std::shared_ptr<sdb::Referable>& node) {
    if (!node) return nullptr;
    if (node->isKindOfClass(LKOutlineGroup::classInfo())) {
        return std::dynamic_pointer_cast<LKOutlineGroup>(node->targetObject());
    }
    if (node->isKindOfClass(SDBSmartGroup::classInfo())) {
        if (auto group = std::dynamic_pointer_cast<SDBSmartGroup>(node->targetObject())) {
            // A fresh node is made per call, so two answers for one smart group are different
            // pointers; compare their smartGroup() instead.
            return std::make_shared<LKSmartGroupNode>(std::move(group));
        }
    }
    return nullptr;
}
