// The promise type of the synchronisation engine.
#include "QFLevelDB/Sync/Promise.h"

#include "platform/Dispatch.h"

namespace synch {

// Holds the outcome of asynchronous work in a block shared by every copy of a promise, guarded by
// one mutex. settle is the single way from pending to settled: it stores the value or the error,
// takes the waiting callbacks out and runs them after unlocking. Callbacks registered later run at
// once from onFulfilled or onFailed. then and all are built from those two calls, by registering
// callbacks that settle a further promise. No callback runs under the mutex, because it is not
// recursive and a callback may use the same promise again.
struct Promise::State {
    std::mutex mutex;
    bool settled = false;
    plat::Value value;
    std::optional<QFError> error;
    std::vector<Fulfilled> onFulfilled;
    std::vector<Failed> onFailed;
    std::vector<std::function<void(double)>> onProgress;
};

// A copy of the promise copies the pointer, so copies captured in lambdas settle and observe the
// same state.
Promise::Promise() : state_(std::make_shared<State>()) {}

Promise Promise::fulfilled(plat::Value value) {
    Promise p;
    p.fulfil(std::move(value));
    return p;
}

Promise Promise::failed(QFError error) {
    Promise p;
    p.fail(std::move(error));
    return p;
}

// The returned promise and the copy in the queued lambda share one state, so callbacks may be
// added before or after the task ends.
Promise Promise::task(std::function<plat::Value()> task) {
    Promise p;
    plat::globalQueue().async([p, task = std::move(task)] { p.fulfil(task()); });
    return p;
}

Promise Promise::all(const std::vector<Promise>& promises) {
    Promise result;
    // With no promises no callback would ever bring the count to 0, so the empty case is settled
    // here.
    if (promises.empty()) {
        result.fulfil(plat::Array{});
        return result;
    }
    struct Gather {
        std::mutex mutex;
        plat::Array values;
        size_t left;
    };
    auto gather = std::make_shared<Gather>();
    gather->values.resize(promises.size());
    gather->left = promises.size();
    for (size_t i = 0; i < promises.size(); ++i) {
        promises[i].onFulfilled([result, gather, i](const plat::Value& v) {
            bool done = false;
            {
                std::lock_guard lock(gather->mutex);
                // The slot is chosen by position, not by time of arrival: if the third of three
                // fulfils first, it fills values[2] and left goes from 3 to 2. A promise that
                // fails never counts down, so left cannot reach 0 after a failure.
                gather->values[i] = v;
                done = --gather->left == 0;
            }
            if (done) result.fulfil(gather->values);
        });
        promises[i].onFailed([result](const QFError& e) { result.fail(e); });
    }
    return result;
}

// Const because it changes only the shared state, which lets non-mutable lambdas settle their
// captured copies.
void Promise::settle(std::optional<plat::Value> value, std::optional<QFError> error) const {
    std::vector<Fulfilled> fulfilledCallbacks;
    std::vector<Failed> failedCallbacks;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->settled) return;
        state_->settled = true;
        if (value) state_->value = std::move(*value);
        state_->error = std::move(error);
        // Both lists are taken out whichever way the promise settles, so the callbacks that will
        // not run, and whatever they captured, are released when this call returns.
        fulfilledCallbacks.swap(state_->onFulfilled);
        failedCallbacks.swap(state_->onFailed);
        state_->onProgress.clear();
    }
    // Read without the lock: once settled is true, neither the value nor the error changes again.
    if (state_->error) {
        for (auto& callback : failedCallbacks) callback(*state_->error);
    } else {
        for (auto& callback : fulfilledCallbacks) callback(state_->value);
    }
}

void Promise::fulfil(plat::Value value) const { settle(std::move(value), std::nullopt); }

void Promise::fail(QFError error) const { settle(std::nullopt, std::move(error)); }

void Promise::reportProgress(double progress) const {
    std::vector<std::function<void(double)>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->settled) return;
        // Copied rather than swapped out, since the same callbacks are needed for the next report.
        callbacks = state_->onProgress;
    }
    for (auto& callback : callbacks) callback(progress);
}

Promise Promise::then(Step step) const {
    Promise next;
    // Two links pass the outcome on: the step's own promise settles next, and a failure of this
    // promise goes straight to next without running the step. On an already fulfilled promise the
    // step runs inside this call.
    onFulfilled([next, step = std::move(step)](const plat::Value& value) {
        Promise inner = step(value);
        inner.onFulfilled([next](const plat::Value& v) { next.fulfil(v); });
        inner.onFailed([next](const QFError& e) { next.fail(e); });
    });
    onFailed([next](const QFError& e) { next.fail(e); });
    return next;
}

const Promise& Promise::onFulfilled(Fulfilled callback) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->settled) {
            state_->onFulfilled.push_back(std::move(callback));
            return *this;
        }
        // A failed promise drops the callback, as it will never have a value to hand over.
        if (state_->error) return *this;
    }
    callback(state_->value);
    return *this;
}

const Promise& Promise::onFailed(Failed callback) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->settled) {
            state_->onFailed.push_back(std::move(callback));
            return *this;
        }
        if (!state_->error) return *this;
    }
    callback(*state_->error);
    return *this;
}

const Promise& Promise::onProgress(std::function<void(double)> callback) const {
    std::lock_guard lock(state_->mutex);
    // Dropped once settled, because reportProgress sends nothing from then on.
    if (!state_->settled) state_->onProgress.push_back(std::move(callback));
    return *this;
}

bool Promise::isSettled() const {
    std::lock_guard lock(state_->mutex);
    return state_->settled;
}

bool Promise::isFulfilled() const {
    std::lock_guard lock(state_->mutex);
    return state_->settled && !state_->error;
}

bool Promise::hasFailed() const {
    std::lock_guard lock(state_->mutex);
    return state_->settled && state_->error.has_value();
}

plat::Value Promise::value() const {
    std::lock_guard lock(state_->mutex);
    // The value is copied under the lock; a pending or failed promise gives a default Value, so
    // isFulfilled is needed to tell that from a real empty result.
    return state_->settled && !state_->error ? state_->value : plat::Value();
}

std::optional<QFError> Promise::error() const {
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

}  // namespace synch
