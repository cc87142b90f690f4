// QFNSBlockOperation: an operation that runs a list of blocks one after another, including blocks added while it
// runs, and stops between blocks once cancelled.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "QFKit/QFNSOperation.h"

class QFNSBlockOperation : public QFNSOperation {
public:
    /// A block is identified by its handle: adding one handle twice and removing it takes out both.
    using Block = std::shared_ptr<const std::function<void()>>;

    std::string className() const override { return "QFNSBlockOperation"; }

    /// blockOperationWithBlock:
    static std::shared_ptr<QFNSBlockOperation> blockOperationWithBlock(std::function<void()> block);

    /// Appends the block. addExecutionBlock:
    void addExecutionBlock(Block block);
    /// Wraps the function in a new block, appends it and answers its handle.
    Block addExecutionBlock(std::function<void()> block);
    /// Removes every occurrence of that very block. removeExecutionBlock:
    void removeExecutionBlock(const Block& block);
    /// executionBlocks
    std::vector<Block> executionBlocks() const;

    /// Runs the first block, removes it, and goes on until the list is empty or the operation is cancelled.
    /// internalMain
    void internalMain() override;

    /// An object for the blocks' use; the class does not read it.
    plat::Value context() const;
    void setContext(plat::Value context);

private:
    mutable std::mutex mutex_;
    std::vector<Block> blocks_;
    plat::Value context_;
};
