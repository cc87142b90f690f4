// synch::StateMachine: named states with enter and exit actions, named events with source states and one
// destination, and a change notification. Firing runs on the calling thread under a recursive lock: the current
// state changes, the change notification is posted, then the old state's exit action and the new state's enter
// action run, all before fire() returns.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/Value.h"

namespace synch {

/// One change of state, handed to the actions and carried by the change notification under "transition".
class StateTransition : public plat::Object {
public:
    std::string source, destination, event;
    plat::Dictionary userInfo;
    std::string className() const override { return "synch::StateTransition"; }
};

/// Posted with the machine as object and the transition under kStateTransitionKey.
inline constexpr const char* kStateMachineDidChangeStateNotification = "SyncStateMachineDidChangeState";
inline constexpr const char* kStateTransitionKey = "transition";

class StateMachine {
public:
    /// The state's name and the transition (null when the start state is entered at activation).
    using Action = std::function<void(const std::string& state, const StateTransition* transition)>;

    void addState(const std::string& name, Action didEnter = {}, Action didExit = {});
    void addEvent(const std::string& name, std::set<std::string> sources, std::string destination);
    void setInitialState(const std::string& name) { initialState_ = name; }
    bool hasState(const std::string& name) const;
    /// Enters the start state, running its enter action without a transition and posting nothing.
    void activate();
    /// False, with nothing changed, for an unknown event or when the current state is not one of its sources.
    bool fireEvent(const std::string& name, plat::Dictionary userInfo = {});
    bool canFireEvent(const std::string& name) const;
    std::string currentState() const;

private:
    struct State {
        Action didEnter, didExit;
    };
    struct Event {
        std::set<std::string> sources;
        std::string destination;
    };
    mutable std::recursive_mutex mutex_;
    std::map<std::string, State> states_;
    std::map<std::string, Event> events_;
    std::string initialState_;
    std::string current_;
};

}  // namespace synch
