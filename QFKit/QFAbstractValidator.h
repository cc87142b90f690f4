// Validators that enable menu items and toolbar controls by asking the target for a method named after the action:
// the prefix followed by the action's name with its first character upper-cased ("copyListing:" with "validate"
// asks "validateCopyListing:"). A target answers through qf::ValidationTarget; one that has no such method leaves
// the item enabled.
#pragma once

#include <optional>
#include <string>

#include "platform/Value.h"

namespace qf {

/// The object that validates items: it answers the validation methods it has.
class ValidationTarget {
public:
    virtual ~ValidationTarget() = default;
    /// The answer of the method named `selectorName` for the item; nil when the target has no such method.
    virtual std::optional<bool> performValidation(const std::string& selectorName, const plat::Value& item) = 0;
    /// Whether the target answers an action (used to find a toolbar's delegate as a control's target).
    virtual bool respondsToAction(const std::string& action) const { return false; }
};

}  // namespace qf

class QFAbstractValidator {
public:
    /// The prefix and the action with its first character upper-cased.
    static std::string validationSelectorName(const std::string& action, const std::string& prefix);
    /// The target's answer to the validation method, or YES when there is no target or no such method.
    /// validateAbstractItem:withSelector:withTarget:validationSelectorPrefix:
    static bool validateAbstractItem(const plat::Value& item, const std::string& action, qf::ValidationTarget* target,
                                     const std::string& prefix);
};

class QFMenuItemValidator {
public:
    /// The same with the prefix "validate". validateMenuItem:withTarget:
    static bool validateMenuItem(const plat::Value& item, const std::string& action, qf::ValidationTarget* target);
};
