// QFCustomizableAlert: modal alerts built and run in one call (up to three buttons or a list of titles, a style, an
// accessory view, a help anchor and a suppression check box whose state is remembered in the user defaults), and
// the QFRunAlertPanel family of functions. The panel itself is shown by a qf::AlertPresenter that the host
// installs; this system has no windows, so without one an alert is written to the system log and answers its first
// button.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Format.h"
#include "platform/Value.h"

/// "QFCustomizableAlertPreferencesKey-": the prefix of every suppression key in the user defaults.
extern const char* const kQFCustomizableAlertPreferencesKeyPrefix;

/// The platform's alert styles.
enum class QFAlertStyle : int64_t { Warning = 0, Informational = 1, Critical = 2 };

/// Results: 1000 for the first button added, 1001 for the second, 1002 for the third.
inline constexpr int64_t kQFAlertFirstButtonReturn = 1000;
inline constexpr int64_t kQFAlertSecondButtonReturn = 1001;
inline constexpr int64_t kQFAlertThirdButtonReturn = 1002;

class QFCustomizableAlert;

namespace qf {

/// Shows an alert modally on the main thread and answers the button pressed; sets the alert's suppression button
/// state as the user left it.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual int64_t runModal(QFCustomizableAlert& alert) = 0;
};

}  // namespace qf

using OptionalText = std::optional<std::string>;

/// An alert's content. All operations belong to the main thread.
class QFCustomizableAlert {
public:
    /// Installs the presenter of every alert (nil: none).
    static void setPresenter(std::shared_ptr<qf::AlertPresenter> presenter);

    /// alertWithMessageText:buttonTitles:informativeText:alertStyle:accessoryView:suppressionButtonPreferencesKey:
    /// helpAnchor:
    static std::shared_ptr<QFCustomizableAlert> alertWithMessageText(
        const OptionalText& messageText, const std::vector<std::string>& buttonTitles,
        const OptionalText& informativeText, QFAlertStyle style, const plat::ObjectPtr& accessoryView,
        const OptionalText& suppressionButtonPreferencesKey, const OptionalText& helpAnchor);
    /// The titles given (nil ones left out) in the order default, alternate, other.
    /// alertWithMessageText:defaultButton:alternateButton:otherButton:informativeText:alertStyle:accessoryView:
    /// suppressionButtonPreferencesKey:helpAnchor:
    static std::shared_ptr<QFCustomizableAlert> alertWithMessageText(
        const OptionalText& messageText, const OptionalText& defaultButton, const OptionalText& alternateButton,
        const OptionalText& otherButton, const OptionalText& informativeText, QFAlertStyle style,
        const plat::ObjectPtr& accessoryView, const OptionalText& suppressionButtonPreferencesKey,
        const OptionalText& helpAnchor);

    /// runAlertPanelWithMessageText:buttonTitles:informativeText:alertStyle:accessoryView:
    static int64_t runAlertPanelWithMessageText(const OptionalText& messageText,
                                                const std::vector<std::string>& buttonTitles,
                                                const OptionalText& informativeText, QFAlertStyle style,
                                                const plat::ObjectPtr& accessoryView);
    /// runAlertPanelWithMessageText:defaultButton:alternateButton:otherButton:informativeText:alertStyle:
    /// accessoryView:helpAnchor:
    static int64_t runAlertPanelWithMessageText(const OptionalText& messageText, const OptionalText& defaultButton,
                                                const OptionalText& alternateButton, const OptionalText& otherButton,
                                                const OptionalText& informativeText, QFAlertStyle style,
                                                const plat::ObjectPtr& accessoryView, const OptionalText& helpAnchor);
    /// runAlertPanelWithMessageText:defaultButton:alternateButton:otherButton:informativeText:alertStyle:
    /// accessoryView:
    static int64_t runAlertPanelWithMessageText(const OptionalText& messageText, const OptionalText& defaultButton,
                                                const OptionalText& alternateButton, const OptionalText& otherButton,
                                                const OptionalText& informativeText, QFAlertStyle style,
                                                const plat::ObjectPtr& accessoryView);
    /// runWarningAlertPanelWithMessageText:defaultButton:alternateButton:otherButton:informativeText:accessoryView:
    static int64_t runWarningAlertPanelWithMessageText(const OptionalText& messageText,
                                                       const OptionalText& defaultButton,
                                                       const OptionalText& alternateButton,
                                                       const OptionalText& otherButton,
                                                       const OptionalText& informativeText,
                                                       const plat::ObjectPtr& accessoryView);
    /// A warning alert with a suppression check box. Suppressed earlier: not shown, answers 1000 and sets
    /// `wasSuppressed`. Otherwise shown; a ticked check box is remembered whichever button was pressed. Without a
    /// key (nil or empty) the alert is simply shown, with no check box.
    /// runAlertPanelWithMessageText:defaultButton:alternateButton:otherButton:informativeText:
    /// suppressionButtonPreferencesKey:wasSuppressed:
    static int64_t runAlertPanelWithMessageText(const OptionalText& messageText, const OptionalText& defaultButton,
                                                const OptionalText& alternateButton, const OptionalText& otherButton,
                                                const OptionalText& informativeText,
                                                const OptionalText& suppressionButtonPreferencesKey,
                                                bool* wasSuppressed);
    /// Removes every suppression key from the user defaults. reenableAllSuppressedAlerts
    static void reenableAllSuppressedAlerts();

    /// Shows the alert through the presenter and answers the button result.
    int64_t runModal();

    const std::string& messageText() const { return messageText_; }
    const OptionalText& informativeText() const { return informativeText_; }
    QFAlertStyle alertStyle() const { return alertStyle_; }
    const std::vector<std::string>& buttonTitles() const { return buttonTitles_; }
    const plat::ObjectPtr& accessoryView() const { return accessoryView_; }
    bool showsSuppressionButton() const { return showsSuppressionButton_; }
    /// Whether the suppression check box is ticked (set by the presenter).
    bool suppressionButtonState() const { return suppressionButtonState_; }
    void setSuppressionButtonState(bool ticked) { suppressionButtonState_ = ticked; }
    bool showsHelp() const { return showsHelp_; }
    const OptionalText& helpAnchor() const { return helpAnchor_; }

private:
    std::string messageText_;
    OptionalText informativeText_;
    QFAlertStyle alertStyle_ = QFAlertStyle::Warning;
    std::vector<std::string> buttonTitles_;
    plat::ObjectPtr accessoryView_;
    bool showsSuppressionButton_ = false;
    bool suppressionButtonState_ = false;
    bool showsHelp_ = false;
    OptionalText helpAnchor_;
};

/// "QFCustomizableAlertPreferencesKey-" + key. QFCustomizableAlertPreferencesKeyForKey
std::string QFCustomizableAlertPreferencesKeyForKey(const std::string& key);

namespace qf {
/// The informative text of the alert functions: the format filled once with the arguments; nil for no format.
template <class... Args>
OptionalText alertMessage(std::string_view format, const Args&... args) {
    if (format.empty()) return std::nullopt;
    return plat::format(format, args...);
}
}  // namespace qf

// The alert functions: the title is the message text and the filled format the informative text; each answers the
// button result. The format's arguments follow the fixed parameters.

template <class... Args>
int64_t QFRunAlertPanel(const OptionalText& title, std::string_view format, const OptionalText& defaultButton,
                        const OptionalText& alternateButton, const OptionalText& otherButton, const Args&... args) {
    return QFCustomizableAlert::runAlertPanelWithMessageText(title, defaultButton, alternateButton, otherButton,
                                                             qf::alertMessage(format, args...),
                                                             QFAlertStyle::Warning, nullptr);
}

template <class... Args>
int64_t QFRunInformationalAlertPanel(const OptionalText& title, std::string_view format,
                                     const OptionalText& defaultButton, const OptionalText& alternateButton,
                                     const OptionalText& otherButton, const Args&... args) {
    return QFCustomizableAlert::runAlertPanelWithMessageText(title, defaultButton, alternateButton, otherButton,
                                                             qf::alertMessage(format, args...),
                                                             QFAlertStyle::Informational, nullptr);
}

template <class... Args>
int64_t QFRunCriticalAlertPanel(const OptionalText& title, std::string_view format,
                                const OptionalText& defaultButton, const OptionalText& alternateButton,
                                const OptionalText& otherButton, const Args&... args) {
    return QFCustomizableAlert::runAlertPanelWithMessageText(title, defaultButton, alternateButton, otherButton,
                                                             qf::alertMessage(format, args...),
                                                             QFAlertStyle::Critical, nullptr);
}

template <class... Args>
int64_t QFRunAlertPanelWithAccessoryView(const OptionalText& title, std::string_view format,
                                         const OptionalText& defaultButton, const OptionalText& alternateButton,
                                         const OptionalText& otherButton, const plat::ObjectPtr& accessoryView,
                                         const Args&... args) {
    return QFCustomizableAlert::runAlertPanelWithMessageText(title, defaultButton, alternateButton, otherButton,
                                                             qf::alertMessage(format, args...),
                                                             QFAlertStyle::Warning, accessoryView);
}

template <class... Args>
int64_t QFRunInformationalAlertPanelWithAccessoryView(const OptionalText& title, std::string_view format,
                                                      const OptionalText& defaultButton,
                                                      const OptionalText& alternateButton,
                                                      const OptionalText& otherButton,
                                                      const plat::ObjectPtr& accessoryView, const Args&... args) {
    return QFCustomizableAlert::runAlertPanelWithMessageText(title, defaultButton, alternateButton, otherButton,
                                                             qf::alertMessage(format, args...),
                                                             QFAlertStyle::Informational, accessoryView);
}

template <class... Args>
int64_t QFRunCriticalAlertPanelWithAccessoryView(const OptionalText& title, std::string_view format,
                                                 const OptionalText& defaultButton,
                                                 const OptionalText& alternateButton, const OptionalText& otherButton,
                                                 const plat::ObjectPtr& accessoryView, const Args&... args) {
    return QFCustomizableAlert::runAlertPanelWithMessageText(title, defaultButton, alternateButton, otherButton,
                                                             qf::alertMessage(format, args...),
                                                             QFAlertStyle::Critical, accessoryView);
}

template <class... Args>
int64_t QFRunAlertPanelWithAccessoryViewAndHelpAnchor(const OptionalText& title, std::string_view format,
                                                      const OptionalText& defaultButton,
                                                      const OptionalText& alternateButton,
                                                      const OptionalText& otherButton,
                                                      const plat::ObjectPtr& accessoryView,
                                                      const OptionalText& helpAnchor, const Args&... args) {
    return QFCustomizableAlert::runAlertPanelWithMessageText(title, defaultButton, alternateButton, otherButton,
                                                             qf::alertMessage(format, args...),
                                                             QFAlertStyle::Warning, accessoryView, helpAnchor);
}

template <class... Args>
int64_t QFRunAlertPanelWithButtons(const OptionalText& title, std::string_view format,
                                   const std::vector<std::string>& buttonTitles, const Args&... args) {
    return QFCustomizableAlert::runAlertPanelWithMessageText(title, buttonTitles, qf::alertMessage(format, args...),
                                                             QFAlertStyle::Warning, nullptr);
}

template <class... Args>
int64_t QFRunAlertPanelWithSuppressionPreferencesKey(const OptionalText& title, std::string_view format,
                                                     const OptionalText& defaultButton,
                                                     const OptionalText& alternateButton,
                                                     const OptionalText& otherButton,
                                                     const OptionalText& suppressionKey, const Args&... args) {
    return QFCustomizableAlert::runAlertPanelWithMessageText(title, defaultButton, alternateButton, otherButton,
                                                             qf::alertMessage(format, args...), suppressionKey,
                                                             nullptr);
}
