// Alerts behind a presenter: button order and results, suppression remembered in the user defaults, messages
// formatted once.
#include "QFKit/QFCustomizableAlert.h"

#include <gtest/gtest.h>

#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "tests/support/TempDir.h"

namespace {

/// Presses the given button and ticks the suppression box when told; remembers what it was shown.
class ScriptedPresenter : public qf::AlertPresenter {
public:
    // Stores a copy first and ticks the box afterwards, so the recorded alert shows the state at
    // the time of the call. The tick goes to the caller's own object, which arrives by reference
    // and is examined after the return.
    int64_t runModal(QFCustomizableAlert& alert) override {
        shown.push_back(alert);
        if (tickSuppression) alert.setSuppressionButtonState(true);
        return press;
    }
    int64_t press = kQFAlertFirstButtonReturn;
    bool tickSuppression = false;
    std::vector<QFCustomizableAlert> shown;
};

class QFCustomizableAlertTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::setSyslogEnabled(false);
        // Must come before setPath, since TearDown restores this value.
        saved = plat::UserDefaults::standardUserDefaults().path();
        plat::UserDefaults::standardUserDefaults().setPath(temp.file("defaults.plist"));
        // The presenter belongs to the class and not to one alert, so TearDown has to remove it
        // again or later tests would use it.
        QFCustomizableAlert::setPresenter(presenter);
    }
    void TearDown() override {
        QFCustomizableAlert::setPresenter(nullptr);
        plat::UserDefaults::standardUserDefaults().setPath(saved);
    }
    lktest::TempDir temp;
    std::string saved;
    // Each test gets a new fixture and so a presenter with an empty record and the first button
    // preset.
    std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
};

TEST_F(QFCustomizableAlertTest, ButtonsKeepTheirOrderWithoutTheMissingOnes) {
    // The second button shown is "Cancel", although it was passed as the third title: the absent
    // middle one takes no place, so the result is 1001 and not 1002.
    presenter->press = kQFAlertSecondButtonReturn;
    int64_t result = QFCustomizableAlert::runAlertPanelWithMessageText("Delete?", "Delete", std::nullopt, "Cancel",
                                                                       "It cannot be undone.", QFAlertStyle::Critical,
                                                                       nullptr, "deleting");
    EXPECT_EQ(result, 1001);
    ASSERT_EQ(presenter->shown.size(), 1u);
    const auto& alert = presenter->shown[0];
    EXPECT_EQ(alert.buttonTitles(), (std::vector<std::string>{"Delete", "Cancel"}));
    EXPECT_EQ(alert.messageText(), "Delete?");
    EXPECT_EQ(alert.informativeText(), "It cannot be undone.");
    EXPECT_EQ(alert.alertStyle(), QFAlertStyle::Critical);
    // Passing a help anchor is enough to switch the help button on.
    EXPECT_TRUE(alert.showsHelp());
    EXPECT_EQ(alert.helpAnchor(), "deleting");
    EXPECT_FALSE(alert.showsSuppressionButton());
}

TEST_F(QFCustomizableAlertTest, SuppressedAlertAnswersTheFirstButtonUntilReenabled) {
    auto& defaults = plat::UserDefaults::standardUserDefaults();
    // An entry foreign to the alerts, used at the end to show that re-enabling leaves other
    // settings alone.
    defaults.setObject(plat::Value("kept"), "unrelated");
    presenter->tickSuppression = true;
    presenter->press = kQFAlertThirdButtonReturn;
    // Starts as true so that the check after the first run proves the call writes false, and does
    // not just leave the variable alone.
    bool suppressed = true;
    auto run = [&] {
        return QFCustomizableAlert::runAlertPanelWithMessageText("Export", "OK", "Later", "Never", "Go on?", "Export",
                                                                 &suppressed);
    };
    // The first run is really shown, so the pressed third button (1002) comes back, while the
    // ticked box is stored for the next time.
    EXPECT_EQ(run(), 1002);
    EXPECT_FALSE(suppressed);
    EXPECT_TRUE(presenter->shown.back().showsSuppressionButton());
    EXPECT_TRUE(defaults.boolForKey("QFCustomizableAlertPreferencesKey-Export"));

    // Now the stored flag answers with the first button, 1000, although the presenter would still
    // press the third. The count of shown alerts staying at one confirms that it was not asked.
    EXPECT_EQ(run(), 1000);
    EXPECT_TRUE(suppressed);
    EXPECT_EQ(presenter->shown.size(), 1u);

    QFCustomizableAlert::reenableAllSuppressedAlerts();
    // Without this the box would be ticked again in the next run and the flag checked below would
    // be back.
    presenter->tickSuppression = false;
    EXPECT_EQ(run(), 1002);
    EXPECT_EQ(presenter->shown.size(), 2u);
    EXPECT_FALSE(defaults.boolForKey("QFCustomizableAlertPreferencesKey-Export"));
    EXPECT_EQ(defaults.stringForKey("unrelated"), "kept");
}

// With no key there is nothing to store a tick under, so the box is not offered and, even with the
// presenter ticking it, the defaults stay empty.
TEST_F(QFCustomizableAlertTest, NoSuppressionKeyShowsTheAlertPlainly) {
    presenter->tickSuppression = true;
    EXPECT_EQ(QFRunAlertPanelWithSuppressionPreferencesKey("Title", "", "OK", {}, {}, std::nullopt), 1000);
    EXPECT_EQ(QFRunAlertPanelWithSuppressionPreferencesKey("Title", "", "OK", {}, {}, ""), 1000);
    EXPECT_EQ(presenter->shown.size(), 2u);
    EXPECT_FALSE(presenter->shown[0].showsSuppressionButton());
    EXPECT_TRUE(plat::UserDefaults::standardUserDefaults().dictionaryRepresentation().empty());
}

TEST_F(QFCustomizableAlertTest, FunctionsFormatOnceAndPickTheirStyle) {
    // The file name holds a percent sequence of its own. It must come through literally, which
    // would fail if the finished text were formatted a second time; "%%" turns into a single
    // percent sign in the one pass.
    QFRunAlertPanel("Open", "Could not open %@ (%d%%)", "OK", {}, {}, "100%d done.txt", 5);
    QFRunInformationalAlertPanel("Info", "", "OK", {}, {});
    QFRunCriticalAlertPanel("Crit", "x", "OK", {}, {});
    // This form takes its titles as a list, with the format arguments after it.
    QFRunAlertPanelWithButtons("Pick", "one of %ld", {"A", "B", "C"}, 3L);
    ASSERT_EQ(presenter->shown.size(), 4u);
    EXPECT_EQ(presenter->shown[0].informativeText(), "Could not open 100%d done.txt (5%)");
    EXPECT_EQ(presenter->shown[0].alertStyle(), QFAlertStyle::Warning);
    EXPECT_EQ(presenter->shown[1].informativeText(), std::nullopt);
    EXPECT_EQ(presenter->shown[1].alertStyle(), QFAlertStyle::Informational);
    EXPECT_EQ(presenter->shown[2].alertStyle(), QFAlertStyle::Critical);
    EXPECT_EQ(presenter->shown[3].buttonTitles(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(presenter->shown[3].informativeText(), "one of 3");
    EXPECT_EQ(QFCustomizableAlertPreferencesKeyForKey("Export"), "QFCustomizableAlertPreferencesKey-Export");
}

// Nobody can press a button here, so the caller gets the first one, 1000, and the title and the
// formatted message go to the log, joined by a dash.
TEST_F(QFCustomizableAlertTest, WithoutAPresenterTheAlertIsLoggedAndAnswersTheFirstButton) {
    QFCustomizableAlert::setPresenter(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QFRunAlertPanel("Quit", "Really %@?", "Yes", "No", {}, "now"), 1000);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Quit - Really now?"), std::string::npos) << log;
}

}  // namespace
