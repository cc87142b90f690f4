// QFToolbarItem and its validator.
#include "QFKit/QFToolbarItem.h"

// Finds the control inside a toolbar item and the object that can judge it, then stores the
// verdict in the control's enabled state. A control's own target comes first, even if it does not
// know the action; the delegate is asked just when there is none. With neither, validation goes
// ahead with a nil target.
qf::ValidationTarget* QFToolbarItem::targetOf(const qf::ToolbarControl& control) const {
    if (control.target) return control.target;
    if (toolbarDelegate && toolbarDelegate->respondsToAction(control.action)) return toolbarDelegate;
    return nullptr;
}

qf::ToolbarControl* QFToolbarItem::getButtonAndTarget(qf::ValidationTarget** target) {
    if (target) *target = button ? targetOf(*button) : nullptr;
    // Points into the optional, so it is valid until the button is reset or the item goes away.
    return button ? &*button : nullptr;
}

qf::ToolbarControl* QFToolbarItem::getSegmentedControlAndTarget(qf::ValidationTarget** target) {
    if (target) *target = segmentedControl ? targetOf(*segmentedControl) : nullptr;
    return segmentedControl ? &*segmentedControl : nullptr;
}

bool QFToolbarItemValidator::validateToolbarItem(QFToolbarItem& item) {
    qf::ValidationTarget* target = nullptr;
    // An item holding both controls has just its button validated.
    if (qf::ToolbarControl* button = item.getButtonAndTarget(&target)) {
        if (button->tag == QFToolbarItem::kAlwaysInvalidTag) return false;
        bool valid = QFAbstractValidator::validateAbstractItem(plat::Value(button->tag), button->action, target,
                                                               "validateToolbarButton");
        button->enabled = valid;
        return valid;
    }
    if (qf::ToolbarControl* control = item.getSegmentedControlAndTarget(&target)) {
        bool valid = QFAbstractValidator::validateAbstractItem(plat::Value(control->tag), control->action, target,
                                                               "validateToolbarSegmentedControl");
        control->enabled = valid;
        return valid;
    }
    return true;
}
