// Kit log levels: which messages reach standard error, where the level comes from and when it is read.
#include "QFKit/QFLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <fstream>

#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using lktest::ScopedEnv;
using lktest::TempDir;

namespace {

/// Sends standard error into a file for the life of the object.
class StderrCapture {
public:
    // Flushes first so that text already buffered goes to the real standard error and not into the
    // file. The old descriptor is kept in saved_ for restore(). Closing fd afterwards is fine
    // because descriptor 2 now refers to the same open file.
    explicit StderrCapture(const std::string& path) : path_(path) {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrCapture() { restore(); }
    /// Everything written so far (the file is read while standard error still points at it).
    std::string text() const {
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Flushes while descriptor 2 still points at the file, so pending text ends up in the capture.
    // Setting saved_ to -1 makes a second call, such as the destructor's, do nothing.
    void restore() {
        if (saved_ < 0) return;
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }

private:
    std::string path_;
    int saved_ = -1;
};

class QFLogTest : public ::testing::Test {
protected:
    // Moves the shared defaults to a file in the temporary directory, so the tests neither read
    // nor change the real settings. The level is reset to -1 because a level read by an earlier
    // test would otherwise stay in force.
    void SetUp() override {
        plat::setSyslogEnabled(false);
        oldPath_ = defaults().path();
        defaults().setPath(dir_.file("defaults.plist"));
        QFSetLogLevel(-1);
        setIsNSApplication(true);
    }
    void TearDown() override {
        // The level, the application flag and the defaults path outlive the fixture, so each is
        // put back for the tests that follow.
        QFSetLogLevel(-1);
        setIsNSApplication(true);
        defaults().setPath(oldPath_);
    }
    static plat::UserDefaults& defaults() { return plat::UserDefaults::standardUserDefaults(); }

    /// Runs `body` with standard error captured and answers what it wrote.
    template <class F>
    std::string captured(F body) {
        StderrCapture capture(dir_.file("stderr.txt"));
        body();
        // The text is read before capture is destroyed, and standard error is restored as the
        // function returns.
        return capture.text();
    }

    TempDir dir_;
    std::string oldPath_;
};

struct LevelCase {
    const char* name;
    std::optional<int64_t> setting;  // nil: no "logLevel" key
    std::vector<int64_t> written;    // message levels 0 ... 7 that reach the log
};

class QFLogLevelTest : public QFLogTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(QFLogLevelTest, WritesExactlyTheLevelsAtOrBelowTheSetting) {
    const auto& c = GetParam();
    // With no setting the key is left out entirely, which is a different case from a stored 0.
    if (c.setting) defaults().setInteger(*c.setting, "logLevel");
    std::string out = captured([] {
        QFLog("level %d", 1);
        QFLogError("level %@", "2");
        QFLogCoreData("level %d", 3);
        QFLogDebug("level %d", 4);
        // These levels go through the general function, while 1 to 4 are written by the four named
        // ones above.
        for (int64_t level : {0, 5, 6, 7}) QFLogWithLevel(level, "level %lld", static_cast<long long>(level));
    });
    for (int64_t level = 0; level <= 7; ++level) {
        SCOPED_TRACE(level);
        bool expected = std::find(c.written.begin(), c.written.end(), level) != c.written.end();
        // The closing bracket of the prefix and the newline frame the message, so only a complete
        // line counts as a match.
        EXPECT_EQ(out.find("] level " + std::to_string(level) + "\n") != std::string::npos, expected) << out;
    }
}

// Zero writes nothing, not even a message of level 0, so the rule of levels at or below the
// setting holds only from 1 upwards. With 3, levels 0 to 3 are written and 4 to 7 are not.
INSTANTIATE_TEST_SUITE_P(Levels, QFLogLevelTest,
                         ::testing::Values(LevelCase{"NoSetting", std::nullopt, {}},
                                           LevelCase{"Zero", 0, {}},
                                           LevelCase{"Three", 3, {0, 1, 2, 3}},
                                           LevelCase{"Seven", 7, {0, 1, 2, 3, 4, 5, 6, 7}},
                                           LevelCase{"MinusOne", -1, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QFLogTest, LevelIsReadOnceUntilResetWithMinusOne) {
    defaults().setInteger(3, "logLevel");
    EXPECT_FALSE(ShouldLog(7));
    defaults().setInteger(7, "logLevel");
    EXPECT_FALSE(ShouldLog(7));  // the level read first stays
    // -1 marks the level as not yet read, so the next ShouldLog goes back to the defaults and
    // finds 7.
    QFSetLogLevel(-1);
    EXPECT_TRUE(ShouldLog(7));
    EXPECT_EQ(QFLogLevel(), 7);
}

TEST_F(QFLogTest, StoredMinusOneIsReadAgainOnEveryCall) {
    // The stored value equals the mark for "not yet read", so reading it settles nothing. The
    // change to 2 is seen without a reset.
    defaults().setInteger(-1, "logLevel");
    EXPECT_FALSE(ShouldLog(1));
    EXPECT_EQ(QFLogLevel(), -1);
    defaults().setInteger(2, "logLevel");
    EXPECT_TRUE(ShouldLog(2));
}

TEST_F(QFLogTest, OutsideAnApplicationTheEnvironmentGivesTheLevel) {
    // A trap: if the defaults were still consulted, level 6 would be logged below.
    defaults().setInteger(7, "logLevel");
    setIsNSApplication(false);
    {
        // Leading spaces and trailing text are ignored, so this reads as 5.
        ScopedEnv env("logLevel", "   5trailing");
        EXPECT_TRUE(ShouldLog(5));
        EXPECT_FALSE(ShouldLog(6));
    }
    // Without this reset the 5 from the block above would still apply, and the missing variable
    // would go unnoticed.
    QFSetLogLevel(-1);
    ScopedEnv env("logLevel", std::nullopt);
    EXPECT_FALSE(ShouldLog(1));
}

TEST_F(QFLogTest, MethodLogFollowsTheListNotTheLevel) {
    // An entry is the class and method in brackets, exactly as the pair appears in the logged
    // line.
    defaults().setObject(plat::Array{"[LKListingDataController exportListings:]"}, "QFLogMethods");
    // At level 0 no levelled message is written, so what appears below can only be due to the
    // list.
    QFSetLogLevel(0);
    std::string out = captured([] {
        QFLogMethodLong("LKListingDataController", "exportListings:", "wrote %d of %@", 3, "listings");
        QFLogMethodLong("LKListingDataController", "other:", "never");
    });
    EXPECT_NE(out.find("] [LKListingDataController exportListings:] wrote 3 of listings\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("never"), std::string::npos);

    // The reverse check: even a high level lets no method message through once the list is gone.
    QFSetLogLevel(9);
    defaults().removeObject("QFLogMethods");
    EXPECT_FALSE(ShouldLogMethod("LKListingDataController", "exportListings:"));
}

TEST_F(QFLogTest, EachMessageIsInTheFileAtOnce) {
    QFSetLogLevel(1);
    StderrCapture capture(dir_.file("stderr.txt"));
    fputs("buffered ", stderr);  // stdio text before the message is flushed with it
    QFLog("first");
    // text() does not flush anything itself and the capture is still active, so both pieces must
    // have reached the file by the time QFLog returned.
    EXPECT_NE(capture.text().find("buffered "), std::string::npos);
    EXPECT_NE(capture.text().find("] first\n"), std::string::npos);
}

}  // namespace
