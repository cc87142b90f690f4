// Validation by method name for menu items and toolbar controls.
#include "QFKit/QFToolbarItem.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

/// Answers the validation methods it was given; records what it was asked.
class Target : public qf::ValidationTarget {
public:
    // The name is logged before the lookup, so a question without an answer is recorded too. An
    // empty optional means "no such method", which the validators treat differently from a stored
    // false.
    std::optional<bool> performValidation(const std::string& name, const plat::Value&) override {
        asked.push_back(name);
        auto it = answers.find(name);
        if (it == answers.end()) return std::nullopt;
        return it->second;
    }
    bool respondsToAction(const std::string& action) const override { return actions.count(action) > 0; }
    std::map<std::string, bool> answers;
    std::set<std::string> actions;
    std::vector<std::string> asked;
};

TEST(QFToolbarItemTest, MenuItemsAskTheTargetByName) {
    Target target;
    target.answers["validateCopyListing:"] = false;
    // The prefix goes in front, the action's first letter is raised and the colon stays.
    EXPECT_EQ(QFAbstractValidator::validationSelectorName("copyListing:", "validate"), "validateCopyListing:");
    EXPECT_FALSE(QFMenuItemValidator::validateMenuItem(plat::Value("item"), "copyListing:", &target));
    EXPECT_TRUE(QFMenuItemValidator::validateMenuItem(plat::Value("item"), "paste:", &target));  // no such method
    EXPECT_TRUE(QFMenuItemValidator::validateMenuItem(plat::Value("item"), "copyListing:", nullptr));
    // The call with a null target adds no entry, so three validations leave two names.
    EXPECT_EQ(target.asked, (std::vector<std::string>{"validateCopyListing:", "validatePaste:"}));
}

TEST(QFToolbarItemTest, ToolbarControlsAreValidatedAndSwitched) {
    Target own, delegate;
    own.answers["validateToolbarButtonRefresh:"] = false;
    delegate.actions = {"upload:"};
    delegate.answers["validateToolbarSegmentedControlUpload:"] = false;
    struct Case {
        const char* name;
        std::optional<qf::ToolbarControl> button, segmented;
        bool valid;
        // Kept apart from `valid` because the two can differ: the control with tag 7007 is judged
        // invalid yet stays enabled, while the valid "print:" button starts disabled and must be
        // switched on.
        bool enabledAfter;
    } cases[] = {
        {"button with own target", qf::ToolbarControl{1, "refresh:", &own, true}, std::nullopt, false, false},
        {"tag 7007 left alone", qf::ToolbarControl{7007, "refresh:", &own, true}, std::nullopt, false, true},
        {"button without method", qf::ToolbarControl{1, "print:", &own, false}, std::nullopt, true, true},
        {"segmented through delegate", std::nullopt, qf::ToolbarControl{2, "upload:", nullptr, true}, false, false},
        {"nothing inside", std::nullopt, std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFToolbarItem item;
        item.button = c.button;
        item.segmentedControl = c.segmented;
        // Set for every case, but only the "upload:" control needs it: it has no target, and the
        // delegate responds to that action.
        item.toolbarDelegate = &delegate;
        EXPECT_EQ(QFToolbarItemValidator::validateToolbarItem(item), c.valid);
        // Refers to the item's own copy, since the validator switches that one and not the control
        // in the table.
        const auto& control = item.button ? item.button : item.segmentedControl;
        if (control) {
            EXPECT_EQ(control->enabled, c.enabledAfter);
        }
    }
    // A control without a target of its own, whose action the delegate does not answer, has no target.
    QFToolbarItem item;
    item.button = qf::ToolbarControl{3, "share:", nullptr, true};
    item.toolbarDelegate = &delegate;
    // Starts non-null, so the null check below proves that the call cleared it.
    qf::ValidationTarget* found = &own;
    EXPECT_NE(item.getButtonAndTarget(&found), nullptr);
    EXPECT_EQ(found, nullptr);
}

}  // namespace
