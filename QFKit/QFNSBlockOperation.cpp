// QFNSBlockOperation.
#include "QFKit/QFNSBlockOperation.h"

#include <algorithm>

// Runs blocks in the order they were added, while other threads may add or remove some. Each
// access to the list takes mutex_ briefly, and internalMain() looks at the list afresh for each
// step, so blocks added during the run are picked up. A block stays listed while it runs and
// leaves the list afterwards.
std::shared_ptr<QFNSBlockOperation> QFNSBlockOperation::blockOperationWithBlock(std::function<void()> block) {
    auto operation = std::make_shared<QFNSBlockOperation>();
    operation->addExecutionBlock(std::move(block));
    return operation;
}

void QFNSBlockOperation::addExecutionBlock(Block block) {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
}

QFNSBlockOperation::Block QFNSBlockOperation::addExecutionBlock(std::function<void()> block) {
    auto handle = std::make_shared<const std::function<void()>>(std::move(block));
    addExecutionBlock(handle);
    return handle;
}

void QFNSBlockOperation::removeExecutionBlock(const Block& block) {
    std::lock_guard lock(mutex_);
    std::erase(blocks_, block);
}

std::vector<QFNSBlockOperation::Block> QFNSBlockOperation::executionBlocks() const {
    std::lock_guard lock(mutex_);
    return blocks_;
}

void QFNSBlockOperation::internalMain() {
    while (!isCancelled()) {
        Block next;
        {
            std::lock_guard lock(mutex_);
            if (blocks_.empty()) return;
            next = blocks_.front();
        }
        if (next && *next) (*next)();  // outside the lock: a block may add further blocks
        // Removal goes by handle, not by position: a handle added twice runs once, and an empty
        // one is dropped here so that the loop moves on.
        removeExecutionBlock(next);
    }
}

plat::Value QFNSBlockOperation::context() const {
    std::lock_guard lock(mutex_);
    return context_;
}

void QFNSBlockOperation::setContext(plat::Value context) {
    std::lock_guard lock(mutex_);
    context_ = std::move(context);
}
