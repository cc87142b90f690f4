// The state machine of the synchronisation engine.
#include "QFLevelDB/Sync/StateMachine.h"

#include <memory>

#include "platform/NotificationCenter.h"

namespace synch {

void StateMachine::addState(const std::string& name, Action didEnter, Action didExit) {
    std::lock_guard lock(mutex_);
    // Adding a name again replaces both of its actions.
    states_[name] = State{std::move(didEnter), std::move(didExit)};
}

void StateMachine::addEvent(const std::string& name, std::set<std::string> sources, std::string destination) {
    std::lock_guard lock(mutex_);
    // One entry per name: a second call replaces the sources instead of adding to them. State
    // names are not checked against the registered states here.
    events_[name] = Event{std::move(sources), std::move(destination)};
}

bool StateMachine::hasState(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return states_.count(name) != 0;
}

void StateMachine::activate() {
    std::lock_guard lock(mutex_);
    current_ = initialState_;
    auto it = states_.find(current_);
    // The action runs with the lock held and the start state already current, so it may fire
    // events itself.
    if (it != states_.end() && it->second.didEnter) it->second.didEnter(current_, nullptr);
}

bool StateMachine::canFireEvent(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = events_.find(name);
    return it != events_.end() && it->second.sources.count(current_) != 0;
}

bool StateMachine::fireEvent(const std::string& name, plat::Dictionary userInfo) {
    // Held until the actions return, so events fired from other threads wait; being recursive, it
    // still admits the canFireEvent call below and events fired by the actions.
    std::lock_guard lock(mutex_);
    if (!canFireEvent(name)) return false;
    const Event& event = events_.at(name);
    auto transition = std::make_shared<StateTransition>();
    transition->source = current_;
    transition->destination = event.destination;
    transition->event = name;
    transition->userInfo = std::move(userInfo);
    current_ = event.destination;
    plat::NotificationCenter::defaultCenter().post(kStateMachineDidChangeStateNotification, this,
                                                   {{kStateTransitionKey, plat::Value(transition)}});
    // Copies: an action may add nothing, but it may fire further events that run other actions.
    const Action exitAction = states_[transition->source].didExit;
    // A state that was never added yields an empty action here, which the checks below skip.
    const Action enterAction = states_[transition->destination].didEnter;
    // The destination is already current, so an event fired here runs to its end before the outer
    // enter action. With A to B, if A's exit action fires B to C, C's enter action runs before B's
    // and C stays current.
    if (exitAction) exitAction(transition->source, transition.get());
    if (enterAction) enterAction(transition->destination, transition.get());
    return true;
}

std::string StateMachine::currentState() const {
    std::lock_guard lock(mutex_);
    return current_;
}

}  // namespace synch
