// synch::Promise: a deferred result of the synchronisation engine, settled once with a value or an error. Callbacks
// run on the thread that settles it (at once on the calling thread when it is already settled); steps chain into
// further promises. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/QFError.h"
#include "platform/Value.h"

namespace synch {

class Promise {
public:
    using Fulfilled = std::function<void(const plat::Value&)>;
    using Failed = std::function<void(const QFError&)>;
    using Step = std::function<Promise(const plat::Value&)>;

    /// A new pending promise (its own deferred: whoever holds it may settle it).
    Promise();
    static Promise fulfilled(plat::Value value = {});
    static Promise failed(QFError error);
    /// Runs `task` on the global background queue and fulfils with what it returns.
    static Promise task(std::function<plat::Value()> task);
    /// Fulfils with the array of the values once every promise has fulfilled; fails with the first failure.
    static Promise all(const std::vector<Promise>& promises);

    /// Settles the promise; later calls do nothing.
    void fulfil(plat::Value value = {}) const;
    void fail(QFError error) const;
    /// Hands progress (0 to 1) to the progress callbacks; nothing once settled.
    void reportProgress(double progress) const;

    /// A promise for the outcome of `step` run with this promise's value; a failure skips the step.
    Promise then(Step step) const;
    /// Calls the callbacks when settled; answers this promise.
    const Promise& onFulfilled(Fulfilled callback) const;
    const Promise& onFailed(Failed callback) const;
    const Promise& onProgress(std::function<void(double)> callback) const;

    bool isSettled() const;
    bool isFulfilled() const;
    bool hasFailed() const;
    /// The value once fulfilled (nil otherwise) and the error once failed.
    plat::Value value() const;
    std::optional<QFError> error() const;

private:
    struct State;
    explicit Promise(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void settle(std::optional<plat::Value> value, std::optional<QFError> error) const;
    std::shared_ptr<State> state_;
};

}  // namespace synch
