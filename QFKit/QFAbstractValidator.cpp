// Validation by method name.
#include "QFKit/QFAbstractValidator.h"

#include <cctype>

// Decides whether an item is enabled by building a method name from its action and asking the
// target for that method's answer.
std::string QFAbstractValidator::validationSelectorName(const std::string& action, const std::string& prefix) {
    std::string name = action;
    // The cast is needed because toupper is undefined for negative char values other than EOF.
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return prefix + name;
}

bool QFAbstractValidator::validateAbstractItem(const plat::Value& item, const std::string& action,
                                               qf::ValidationTarget* target, const std::string& prefix) {
    if (!target) return true;
    // Only a missing method falls back to true; an answer of false is kept.
    return target->performValidation(validationSelectorName(action, prefix), item).value_or(true);
}

bool QFMenuItemValidator::validateMenuItem(const plat::Value& item, const std::string& action,
                                           qf::ValidationTarget* target) {
    return QFAbstractValidator::validateAbstractItem(item, action, target, "validate");
}
