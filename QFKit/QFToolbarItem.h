// QFToolbarItem: a toolbar item whose view holds a button or a segmented control, and QFToolbarItemValidator,
// which enables that control by asking its target. The controls are modelled by their tag, action, target and
// enabled state; the views themselves belong to the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "QFKit/QFAbstractValidator.h"

namespace qf {

/// A button or segmented control inside a toolbar item's view.
struct ToolbarControl {
    int64_t tag = 0;
    std::string action;
    /// Nil: the control has no target of its own.
    ValidationTarget* target = nullptr;
    bool enabled = true;
};

}  // namespace qf

class QFToolbarItem {
public:
    /// The tag of a button that is always reported invalid and left as it is.
    static constexpr int64_t kAlwaysInvalidTag = 7007;

    /// The button, or nil; `target` receives its target, else the toolbar's delegate when that answers the
    /// button's action, else nil. getButtonAndTarget:
    qf::ToolbarControl* getButtonAndTarget(qf::ValidationTarget** target);
    /// The same for the segmented control. getSegmentedControlAndTarget:
    qf::ToolbarControl* getSegmentedControlAndTarget(qf::ValidationTarget** target);

    std::optional<qf::ToolbarControl> button;
    std::optional<qf::ToolbarControl> segmentedControl;
    qf::ValidationTarget* toolbarDelegate = nullptr;

private:
    qf::ValidationTarget* targetOf(const qf::ToolbarControl& control) const;
};

class QFToolbarItemValidator {
public:
    /// A button tagged 7007: NO, unchanged. Otherwise the button's or else the segmented control's validation with
    /// the prefix "validateToolbarButton" or "validateToolbarSegmentedControl", which also enables or disables it.
    /// An item with neither: YES. validateToolbarItem:
    static bool validateToolbarItem(QFToolbarItem& item);
};
