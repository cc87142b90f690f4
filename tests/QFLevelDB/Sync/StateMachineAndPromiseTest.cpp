// The engine's small state machine and promise types.
#include <gtest/gtest.h>

#include <vector>

#include "QFLevelDB/Sync/Promise.h"
#include "QFLevelDB/Sync/StateMachine.h"
#include "platform/NotificationCenter.h"

// Drives both types through callbacks that append to a local trace, then compares that trace right
// after the triggering call, with no waiting. The callbacks therefore have to run before activate,
// fireEvent, fulfil or fail returns, and both their order and their number are part of what is
// checked.
TEST(StateMachineTest, FiringChangesStateThenNotifiesThenRunsExitAndEnterActions) {
    synch::StateMachine machine;
    std::vector<std::string> trace;
    // The transition pointer is null when activation enters the initial state, so an action on
    // that state has to test it before use.
    machine.addState("A", [&](const std::string& s, const synch::StateTransition* t) {
        trace.push_back("enter " + s + (t ? " by " + t->event : " at activation"));
    }, [&](const std::string& s, const synch::StateTransition*) { trace.push_back("exit " + s); });
    machine.addState("B", [&](const std::string& s, const synch::StateTransition* t) {
        trace.push_back("enter " + s + " current " + machine.currentState() + " info " +
                        t->userInfo.at("k").stringValue());
    });
    machine.addEvent("go", {"A"}, "B");
    machine.addEvent("back", {"B"}, "A");
    machine.setInitialState("A");
    // Observing starts before activation, so the expected trace also shows that activation posts
    // no change notification.
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        synch::kStateMachineDidChangeStateNotification, &machine, [&](const plat::Notification& n) {
            auto t = n.userInfo.at(synch::kStateTransitionKey).objectAs<synch::StateTransition>();
            trace.push_back("changed " + t->source + "->" + t->destination + " now " + machine.currentState());
        });
    machine.activate();
    EXPECT_FALSE(machine.fireEvent("back"));  // not a source state: nothing happens
    EXPECT_FALSE(machine.fireEvent("unknown"));
    EXPECT_TRUE(machine.canFireEvent("go"));
    EXPECT_TRUE(machine.fireEvent("go", {{"k", "v"}}));
    EXPECT_EQ(machine.currentState(), "B");
    // "exit A" follows "changed", so an exit action already sees B as the current state.
    EXPECT_EQ(trace, (std::vector<std::string>{"enter A at activation", "changed A->B now B", "exit A",
                                               "enter B current B info v"}));
}

TEST(PromiseTest, ChainsStepsAndSkipsThemAfterAFailure) {
    synch::Promise start;
    std::vector<std::string> trace;
    synch::Promise chained = start.then([&](const plat::Value& v) {
        trace.push_back("step1 " + v.stringValue());
        return synch::Promise::fulfilled("two");
    }).then([&](const plat::Value& v) {
        trace.push_back("step2 " + v.stringValue());
        // A step's failed promise fails the chain: the third step is skipped and code 7 reaches
        // onFailed.
        return synch::Promise::failed(QFError("d", 7));
    }).then([&](const plat::Value&) {
        trace.push_back("never");
        return synch::Promise::fulfilled();
    });
    chained.onFailed([&](const QFError& e) { trace.push_back("failed " + std::to_string(e.code)); });
    start.fulfil("one");
    start.fail(QFError("late", 1));  // settled once
    EXPECT_EQ(trace, (std::vector<std::string>{"step1 one", "step2 two", "failed 7"}));
    EXPECT_TRUE(chained.hasFailed());
    EXPECT_TRUE(start.isFulfilled());
}

TEST(PromiseTest, AllWaitsForEveryPromiseAndFailsWithTheFirstFailure) {
    synch::Promise a, b;
    synch::Promise both = synch::Promise::all({a, b});
    b.fulfil(2);
    EXPECT_FALSE(both.isSettled());
    // Settled second but listed first: values follow the list, giving 1, 2.
    a.fulfil(1);
    ASSERT_TRUE(both.isFulfilled());
    EXPECT_EQ(both.value(), plat::Value(plat::Array{1, 2}));

    synch::Promise c, d;
    synch::Promise failing = synch::Promise::all({c, d});
    d.fail(QFError("x", 3));
    // c is still pending; one failure is enough.
    EXPECT_TRUE(failing.hasFailed());
    // An empty list has nothing to wait for and yields an empty array at once.
    EXPECT_EQ(synch::Promise::all({}).value(), plat::Value(plat::Array{}));
}
