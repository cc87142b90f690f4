// QFCustomizableAlert.
#include "QFKit/QFCustomizableAlert.h"

#include <mutex>

#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

// Builds alerts from texts and button titles, shows them through a process-wide presenter and
// remembers in the user defaults which ones the user has turned off. The static panel methods lead
// to alertWithMessageText, which fills in the alert, and then to runModal, which hands it to the
// presenter or, when none is set, logs it. Among the panel methods, only the one taking a
// suppression key uses the defaults. It stores its entries under this prefix, by which
// reenableAllSuppressedAlerts finds them again, so changing the prefix would orphan choices
// already stored.
const char* const kQFCustomizableAlertPreferencesKeyPrefix = "QFCustomizableAlertPreferencesKey-";

namespace {

std::mutex& presenterMutex() {
    static std::mutex m;
    return m;
}

// Answers the slot itself; presenterMutex() must be held while it is read or replaced.
std::shared_ptr<qf::AlertPresenter>& presenterSlot() {
    static std::shared_ptr<qf::AlertPresenter> presenter;
    return presenter;
}

// Nil titles are dropped and the rest move up: "OK", nil, "Cancel" gives two buttons with "Cancel"
// second. A title that is present but empty is kept.
std::vector<std::string> titles(const OptionalText& first, const OptionalText& second, const OptionalText& third) {
    std::vector<std::string> list;
    for (const auto* title : {&first, &second, &third}) {
        if (*title) list.push_back(**title);
    }
    return list;
}

bool isEmpty(const OptionalText& text) { return !text || text->empty(); }

}  // namespace

// The key "Delete" becomes "QFCustomizableAlertPreferencesKey-Delete".
std::string QFCustomizableAlertPreferencesKeyForKey(const std::string& key) {
    return kQFCustomizableAlertPreferencesKeyPrefix + key;
}

// A null presenter empties the slot, after which runModal only logs. An alert already being shown
// keeps its own reference to the old presenter.
void QFCustomizableAlert::setPresenter(std::shared_ptr<qf::AlertPresenter> presenter) {
    std::lock_guard lock(presenterMutex());
    presenterSlot() = std::move(presenter);
}

std::shared_ptr<QFCustomizableAlert> QFCustomizableAlert::alertWithMessageText(
    const OptionalText& messageText, const std::vector<std::string>& buttonTitles,
    const OptionalText& informativeText, QFAlertStyle style, const plat::ObjectPtr& accessoryView,
    const OptionalText& suppressionButtonPreferencesKey, const OptionalText& helpAnchor) {
    auto alert = std::make_shared<QFCustomizableAlert>();
    alert->messageText_ = messageText.value_or("");
    alert->informativeText_ = informativeText;
    alert->alertStyle_ = style;
    alert->buttonTitles_ = buttonTitles;
    alert->accessoryView_ = accessoryView;
    // The key is not kept in the alert: it only decides whether the checkbox appears, and storing
    // the user's choice is left to the caller.
    alert->showsSuppressionButton_ = !isEmpty(suppressionButtonPreferencesKey);
    if (!isEmpty(helpAnchor)) {
        alert->showsHelp_ = true;
        alert->helpAnchor_ = helpAnchor;
    }
    return alert;
}

std::shared_ptr<QFCustomizableAlert> QFCustomizableAlert::alertWithMessageText(
    const OptionalText& messageText, const OptionalText& defaultButton, const OptionalText& alternateButton,
    const OptionalText& otherButton, const OptionalText& informativeText, QFAlertStyle style,
    const plat::ObjectPtr& accessoryView, const OptionalText& suppressionButtonPreferencesKey,
    const OptionalText& helpAnchor) {
    return alertWithMessageText(messageText, titles(defaultButton, alternateButton, otherButton), informativeText,
                                style, accessoryView, suppressionButtonPreferencesKey, helpAnchor);
}

int64_t QFCustomizableAlert::runModal() {
    std::shared_ptr<qf::AlertPresenter> presenter;
    {
        // The lock is released before the alert runs. Held during the modal call, it would block
        // setPresenter, and a second alert opened from the first would deadlock.
        std::lock_guard lock(presenterMutex());
        presenter = presenterSlot();
    }
    if (presenter) return presenter->runModal(*this);
    plat::logf("Alert (no window to show it): %@ - %@", messageText_, informativeText_.value_or(""));
    // With no presenter the caller carries on as though the first button had been pressed, so that
    // button should stand for a choice that may go ahead unseen.
    return kQFAlertFirstButtonReturn;
}

int64_t QFCustomizableAlert::runAlertPanelWithMessageText(const OptionalText& messageText,
                                                          const std::vector<std::string>& buttonTitles,
                                                          const OptionalText& informativeText, QFAlertStyle style,
                                                          const plat::ObjectPtr& accessoryView) {
    // The two nil arguments leave out the suppression checkbox and the help button.
    return alertWithMessageText(messageText, buttonTitles, informativeText, style, accessoryView, std::nullopt,
                                std::nullopt)
        ->runModal();
}

int64_t QFCustomizableAlert::runAlertPanelWithMessageText(const OptionalText& messageText,
                                                          const OptionalText& defaultButton,
                                                          const OptionalText& alternateButton,
                                                          const OptionalText& otherButton,
                                                          const OptionalText& informativeText, QFAlertStyle style,
                                                          const plat::ObjectPtr& accessoryView,
                                                          const OptionalText& helpAnchor) {
    return alertWithMessageText(messageText, defaultButton, alternateButton, otherButton, informativeText, style,
                                accessoryView, std::nullopt, helpAnchor)
        ->runModal();
}

int64_t QFCustomizableAlert::runAlertPanelWithMessageText(const OptionalText& messageText,
                                                          const OptionalText& defaultButton,
                                                          const OptionalText& alternateButton,
                                                          const OptionalText& otherButton,
                                                          const OptionalText& informativeText, QFAlertStyle style,
                                                          const plat::ObjectPtr& accessoryView) {
    // The eighth argument selects the overload with a help anchor; without it this method would
    // call itself.
    return runAlertPanelWithMessageText(messageText, defaultButton, alternateButton, otherButton, informativeText,
                                        style, accessoryView, std::nullopt);
}

int64_t QFCustomizableAlert::runWarningAlertPanelWithMessageText(const OptionalText& messageText,
                                                                 const OptionalText& defaultButton,
                                                                 const OptionalText& alternateButton,
                                                                 const OptionalText& otherButton,
                                                                 const OptionalText& informativeText,
                                                                 const plat::ObjectPtr& accessoryView) {
    return runAlertPanelWithMessageText(messageText, defaultButton, alternateButton, otherButton, informativeText,
                                        QFAlertStyle::Warning, accessoryView);
}

// Skips the alert if the user has turned it off under this key; without a key it is shown each
// time and nothing is stored. A skipped alert answers the same code as a press of the first
// button, so wasSuppressed, which may be null, is how a caller tells them apart.
int64_t QFCustomizableAlert::runAlertPanelWithMessageText(const OptionalText& messageText,
                                                          const OptionalText& defaultButton,
                                                          const OptionalText& alternateButton,
                                                          const OptionalText& otherButton,
                                                          const OptionalText& informativeText,
                                                          const OptionalText& suppressionButtonPreferencesKey,
                                                          bool* wasSuppressed) {
    plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
    std::optional<std::string> preferenceKey;
    if (!isEmpty(suppressionButtonPreferencesKey)) {
        preferenceKey = QFCustomizableAlertPreferencesKeyForKey(*suppressionButtonPreferencesKey);
        if (defaults.boolForKey(*preferenceKey)) {
            if (wasSuppressed) *wasSuppressed = true;
            return kQFAlertFirstButtonReturn;
        }
    }
    // preferenceKey is nil when the caller gave no key or an empty one, and then the alert has no
    // checkbox.
    auto alert = alertWithMessageText(messageText, defaultButton, alternateButton, otherButton, informativeText,
                                      QFAlertStyle::Warning, nullptr, preferenceKey, std::nullopt);
    int64_t result = alert->runModal();
    // The checkbox is read only after the modal run, when the user has had the chance to set it.
    // The choice is stored whichever button was pressed, but later calls with this key answer the
    // first button, not the one pressed now.
    if (preferenceKey && alert->suppressionButtonState()) defaults.setBool(true, *preferenceKey);
    // False even if the user has just ticked the checkbox, because this time the alert was shown.
    if (wasSuppressed) *wasSuppressed = false;
    return result;
}

void QFCustomizableAlert::reenableAllSuppressedAlerts() {
    plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
    std::string prefix = kQFCustomizableAlertPreferencesKeyPrefix;
    for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
        // A starts-with test: a key shorter than the prefix does not match, and other settings in
        // the defaults are left alone.
        if (key.compare(0, prefix.size(), prefix) == 0) defaults.removeObject(key);
    }
}
