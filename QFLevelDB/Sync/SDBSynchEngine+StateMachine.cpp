// The engine's states and events, the restart rule and the actions of Disabled, Enabled, Idle and Conflicted
// (Pushing and Pulling are the runs).
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sync/SDBSyncPullDatabase.h"
#include "QFLevelDB/Sync/SDBSynchEngine.h"
#include "QFLevelDB/Sync/SDBSynchPullDatabaseMerger.h"
#include "QFLevelDB/Sync/SDBSynchServerAdapter.h"
#include "QFLevelDB/Sync/SynchText.h"
#include "platform/Dispatch.h"
#include "platform/SystemLog.h"

namespace {
// "Disabled" has to stay first: setUpStateMachine skips the first entry to get the states that
// DisableEvent may leave. The strings must match the names given to addState.
const char* const kStates[] = {"Disabled", "Enabled", "Pushing", "Pulling", "Idle", "Conflicted", "Paused"};
}

void SDBSynchEngine::fireEvent(const std::string& name, plat::Dictionary userInfo) {
    stateMachine_.fireEvent(name, std::move(userInfo));
}

// The const_cast is needed because this method is const while the state machine is reached through
// a non-const reference.
std::string SDBSynchEngine::currentSyncState() const { return const_cast<synch::StateMachine&>(stateMachine_).currentState(); }

void SDBSynchEngine::setUpStateMachine() {
    auto& center = plat::NotificationCenter::defaultCenter();
    // Filtering on &stateMachine_ keeps out the transitions of other engines. The lambda holds a
    // bare this, so the destructor has to remove this observer.
    stateChangeObserver_ = center.addObserver(
        synch::kStateMachineDidChangeStateNotification, &stateMachine_, [this](const plat::Notification& n) {
            auto transition = n.userInfo.at(synch::kStateTransitionKey).objectAs<synch::StateTransition>();
            // Saved on each transition, because the restart rule below reads this value at the
            // next start to choose the initial state.
            setLastSavedEngineState(transition->destination);
            SDBSynchLog("new synch engine state is: %@ (%@ -> %@)", plat::Value(transition->destination),
                        plat::Value(transition->source), plat::Value(transition->event));
        });

    using T = const synch::StateTransition*;
    stateMachine_.addState("Disabled", [this](const std::string&, T) { clearSynchDatabaseContents(); });
    stateMachine_.addState("Enabled", [this](const std::string&, T t) { enabledStateEntered(t); });
    stateMachine_.addState("Pushing", [this](const std::string&, T t) { pushStateEntered(t); },
                           [this](const std::string&, T t) { pushStateExited(t); });
    stateMachine_.addState("Pulling", [this](const std::string&, T t) {
        // Initial when it follows the verification; manual when the host asked.
        const bool manual = t && t->userInfo.count(kSDBOperationManuallyStartedKey) &&
                            t->userInfo.at(kSDBOperationManuallyStartedKey).boolValue();
        // The source state decides whether the pull is initial. After verification (source
        // "Enabled") a plain StartPullEvent gives (false, true, false); from the idle timer it
        // gives (false, false, false), as it does from "Conflicted" without the manual key.
        pullStateEnteredManually(manual, t && t->source == "Enabled", false);
    }, [this](const std::string&, T t) { pullStateExited(t); });
    stateMachine_.addState("Idle", [this](const std::string&, T t) { idleStateEntered(t); },
                           [this](const std::string&, T) { idleStateExited(); });
    stateMachine_.addState("Conflicted", [this](const std::string&, T t) { conflictedStateEntered(t); });
    // No actions of its own: the engine waits here until Resume leads to Idle, whose entry action
    // can register the timer again, or DisableEvent ends it.
    stateMachine_.addState("Paused");

    std::set<std::string> allButDisabled(std::begin(kStates) + 1, std::end(kStates));
    stateMachine_.addEvent("EnableEvent", {"Disabled"}, "Enabled");
    stateMachine_.addEvent("DisableEvent", allButDisabled, "Disabled");
    stateMachine_.addEvent("StartPullEvent", {"Idle", "Enabled"}, "Pulling");
    // A later pull is followed by a push, so the routine cycle is Idle, Pulling, Pushing, Idle. An
    // initial pull ends with InitialPullFinishedEvent instead and goes straight to Idle.
    stateMachine_.addEvent("PullFinishedEvent", {"Pulling"}, "Pushing");
    stateMachine_.addEvent("PullFinishedConflictedEvent", {"Pulling"}, "Conflicted");
    // Resolving conflicts leads to a new pull rather than a push. Its source is "Conflicted", so
    // it does not count as initial.
    stateMachine_.addEvent("ConflictsResolved", {"Conflicted"}, "Pulling");
    stateMachine_.addEvent("InitialPullFinishedEvent", {"Pulling"}, "Idle");
    stateMachine_.addEvent("StartInitialPushEvent", {"Enabled"}, "Pushing");
    stateMachine_.addEvent("PushFinishedEvent", {"Pushing"}, "Idle");
    // A busy server sends the run back to Idle, where the entry action can schedule the next
    // attempt with the timer.
    stateMachine_.addEvent("ServerBusy", {"Pushing", "Pulling"}, "Idle");
    stateMachine_.addEvent("Pause", {"Idle", "Pulling"}, "Paused");
    stateMachine_.addEvent("Resume", {"Paused"}, "Idle");

    // Restart rule: with nothing saved, or "Enabled" saved, the engine starts Disabled, since a
    // verification under way does not survive the process. "Pulling" and "Pushing" depend on
    // whether the run was initial. Other known states, such as "Idle" or "Conflicted", are
    // restored as saved.
    const std::optional<std::string> last = lastSavedEngineState();
    std::string start = "Disabled";
    if (!last || *last == "Enabled") {
        SDBSynchLog("Restarting after state %@ -> disabling", last ? plat::Value(*last) : plat::Value());
    } else if (*last == "Pulling" || *last == "Pushing") {
        // An interrupted initial run starts over from Disabled, while an interrupted later run can
        // go on from Idle and pull again.
        if (lastPullOrPushWasInitial()) {
            SDBSynchLog("Restarting after crash in initial push or pull state -> disabling");
        } else {
            SDBSynchLog("Restarting after crash in push or pull state -> idle");
            start = "Idle";
        }
    } else if (stateMachine_.hasState(*last)) {
        SDBSynchLog("Restarting after state %@", plat::Value(*last));
        start = *last;
    } else {
        SDBSynchLog("Restarting after unknown state %@ -> disabling", plat::Value(*last));
    }
    // The initial state is set before activation, and both come after the states and events are
    // registered. An action entered this way must cope with a null transition, as idleStateEntered
    // and conflictedStateEntered do.
    stateMachine_.setInitialState(start);
    stateMachine_.activate();
}

// Verification passes keepExisting as true, so a non-empty identifier already stored by the engine
// is not overwritten. The reset of the server data passes false, and the new identifier then
// replaces the old one in both adapter and engine.
void SDBSynchEngine::applyVerifiedLibraryIdentifier(const plat::Value& reply, bool keepExisting) {
    const std::string* identifier = reply["libraryIdentifier"].string();
    // A reply without an identifier leaves the known one in place.
    if (!identifier) return;
    auto adapter = synchServerAdapter();
    const std::optional<std::string> existing = libraryIdentifier();
    if (keepExisting && existing && !existing->empty()) {
        if (adapter && adapter->libraryIdentifier().value_or("").empty()) adapter->setLibraryIdentifier(*identifier);
        return;
    }
    if (adapter) adapter->setLibraryIdentifier(*identifier);
    setLibraryIdentifier(*identifier);
}

// Verifies the user, then lets the delegate choose between pulling, pushing and disabling. The
// engine stays in Enabled until the delegate calls back with an action.
void SDBSynchEngine::enabledStateEntered(const synch::StateTransition* transition) {
    auto adapter = synchServerAdapter();
    const std::string email = transition ? transition->userInfo.count("email") ? transition->userInfo.at("email").stringValue() : "" : "";
    if (!adapter) {
        // An engine restored in Enabled without a token cannot verify anybody.
        fireEvent("DisableEvent");
        return;
    }
    // The callbacks hold only a weak reference, so a pending request or an unanswered delegate
    // question does not keep the engine alive.
    std::weak_ptr<SDBSynchEngine> weak = weak_from_this();
    adapter->verifyUserWithEmail(email)
        .onFulfilled([weak](const plat::Value& reply) {
            auto self = weak.lock();
            // The state may have changed while the request was under way, for instance through
            // DisableEvent. A late reply must then neither touch the identifier nor ask the
            // delegate.
            if (!self || self->currentSyncState() != "Enabled") return;
            self->applyVerifiedLibraryIdentifier(reply, true);
            // A non-zero counter, say 5, passes 1 to the delegate: action 1 pulls, 2 disables, 3
            // resets the server data and then pushes, and another value fires no event. A counter
            // of 0 passes 0, and there action 0 starts the initial push while other values
            // disable.
            const int64_t counter = synch::parseInt32(synch::textOfValue(reply["changeSessionCounter"]));
            if (counter != 0) {
                self->delegate_->decideInitialActionAfterReceivingUserInfo(reply, *self, 1, [weak](int64_t action) {
                    auto engine = weak.lock();
                    if (!engine) return;
                    if (action == 1) {
                        engine->fireEvent("StartPullEvent");
                    } else if (action == 2) {
                        engine->fireEvent("DisableEvent");
                    } else if (action == 3) {
                        auto adapter = engine->synchServerAdapter();
                        adapter->resetUserDataOnServer()
                            .onFulfilled([weak](const plat::Value& resetReply) {
                                if (auto e = weak.lock()) {
                                    // The identifier from the reset is stored before the push
                                    // event fires, so that the push starts with the new one.
                                    e->applyVerifiedLibraryIdentifier(resetReply, false);
                                    e->fireEvent("StartInitialPushEvent");
                                }
                            })
                            .onFailed([weak](const QFError& error) {
                                if (auto e = weak.lock()) {
                                    // The host application presents the error; here it reaches the system log.
                                    plat::logf("%@", error);
                                    e->fireEvent("DisableEvent");
                                }
                            });
                    }
                });
            } else {
                self->delegate_->decideInitialActionAfterReceivingUserInfo(reply, *self, 0, [weak](int64_t action) {
                    if (auto engine = weak.lock()) engine->fireEvent(action != 0 ? "DisableEvent" : "StartInitialPushEvent");
                });
            }
        })
        .onFailed([weak](const QFError& error) {
            auto self = weak.lock();
            if (!self || self->currentSyncState() != "Enabled") return;
            self->fireEvent("DisableEvent");
            self->delegate_->synchEngineEnabledStateFailedWithError(*self, error);
        });
}

void SDBSynchEngine::idleStateEntered(const synch::StateTransition* transition) {
    if (!delegate_->shouldStartSyncTimer()) return;
    // Without a transition, as when Idle is the state restored at startup, the first pull comes
    // after a delay of 10. After a transition the delay is 300.
    const double delay = transition ? 300.0 : 10.0;
    std::weak_ptr<SDBSynchEngine> weak = weak_from_this();
    // Registration is posted to the main run loop, so Idle may be left before this block runs.
    // idleStateExited would have found no timer to cancel then, which is why the state is checked
    // again here.
    plat::RunLoop::main().post([weak, delay] {
        auto self = weak.lock();
        if (!self || self->currentSyncState() != "Idle") return;
        SDBSynchLog("Registering synch timer with delay %f", delay);
        std::lock_guard lock(self->mutex_);
        self->idleStateTimer_ = plat::RunLoop::main().postDelayed(delay, [weak] {
            auto engine = weak.lock();
            if (!engine) return;
            {
                std::lock_guard lock(engine->mutex_);
                // Cleared before the event fires: StartPullEvent leaves Idle and runs
                // idleStateExited, which would otherwise try to cancel a timer that has already
                // fired. The inner scope releases the lock before the event.
                engine->idleStateTimer_ = 0;
            }
            SDBSynchLog("Synch timer fired");
            engine->fireEvent("StartPullEvent");
        });
    });
}

// A handle of 0 means that no timer is registered, so leaving Idle before registration or after
// firing cancels nothing.
void SDBSynchEngine::idleStateExited() {
    std::lock_guard lock(mutex_);
    if (idleStateTimer_) plat::RunLoop::main().cancel(idleStateTimer_);
    idleStateTimer_ = 0;
}

// The conflicts come from the transition when it carries them. Otherwise, as after a restart in
// this state, they are worked out again from the pull database and the source context. If either
// is unavailable, the delegate is still called, with an empty dictionary.
void SDBSynchEngine::conflictedStateEntered(const synch::StateTransition* transition) {
    plat::Dictionary conflicts;
    if (transition && transition->userInfo.count("conflictedKeys") &&
        transition->userInfo.at("conflictedKeys").dictionary()) {
        conflicts = *transition->userInfo.at("conflictedKeys").dictionary();
    } else if (auto pull = existingCurrentPullDatabase(); pull && sourceContext()) {
        conflicts = SDBSynchPullDatabaseMerger::conflictedStorageKeyDictionaryFromPullDatabase(*pull, *sourceContext(), *this);
    }
    delegate_->synchEngineDidEnterConflictedState(*this, conflicts);
}
