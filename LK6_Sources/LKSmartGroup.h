// A smart group of the old version: a group whose members were found by a rule, in items or transactions mode.
#pragma once

#include <memory>
#include <string>

#include "LK6_Sources/LKRule.h"
#include "LK6_Sources/LKTreeItemGroup.h"
#include "platform/coredata/ManagedObject.h"

inline constexpr int32_t kLKSmartGroupMode_transactions = 2;

class LKSmartGroup : public LKTreeItemGroup {
public:
    /// initWithTitle: a group with an empty rule.
    static std::shared_ptr<LKSmartGroup> initWithTitle(const std::string& title) {
        auto g = std::make_shared<LKSmartGroup>();
        g->title = title;
        g->rule = std::make_shared<LKRule>();
        return g;
    }
    std::string className() const override { return "LKSmartGroup"; }
    plat::Value valueForKey(std::string_view key) const override;

    /// The rule's predicate over the new listing (nullptr when the rule cannot be expressed).
    SDBPredicatePtr predicate() const { return rule ? rule->coreDataPrediate() : nullptr; }

    /// The sale found at the index. REQUIRES: transactions mode, as many found items as sales, and the index
    /// among them. transactionForIndex:
    std::shared_ptr<plat::cd::ManagedObject> transactionForIndex(uint64_t index) const;

    std::shared_ptr<LKRule> rule;
    int32_t mode = 0;
    std::optional<std::string> sortSelector;
    plat::Array foundItems;
    plat::Array foundTransactions;
};
