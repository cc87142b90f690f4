// Standard-error capture: copies to the saved stream and the log file, noise filtering, appending, sharing by several
// controllers and the restored descriptor afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "importer/LKFileLogController.h"
#include "tests/importer/StderrRecorder.h"
#include "tests/support/TempDir.h"

namespace {

// Returns an empty string for a file that cannot be opened, so callers can poll a path that does
// not exist yet.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits until the file holds the text (the capture's thread writes it); answers whether it did.
bool eventuallyContains(const std::string& path, const std::string& text) {
    // 2000 rounds of 5 ms give the writing thread at least ten seconds before the wait counts as
    // failed.
    for (int i = 0; i < 2000; ++i) {
        if (readText(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Writes to descriptor 2 directly, because the capture works on the descriptor and no stream
// buffer should delay the text. A failed ASSERT leaves only this helper, not the calling test.
void writeStderr(const std::string& text) { ASSERT_EQ(::write(2, text.data(), text.size()), (ssize_t)text.size()); }

size_t openDescriptorCount() {
    size_t n = 0;
    // The iterator has a descriptor of its own open while it counts. Each count includes it, so
    // two counts can be compared, but one alone is too high by one.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Tells what descriptor 2 currently refers to: redirecting it changes the inode while the number
// stays 2, and restoring it brings the old inode back.
ino_t stderrInode() {
    struct stat st {};
    fstat(2, &st);
    return st.st_ino;
}

}  // namespace

TEST(LKFileLogControllerTest, NoiseIsOnlyASingleLineWithAFilterText) {
    // A closing newline does not make a second line, so the first case is still noise. The third
    // has the same filter text but a real second line, and must be kept so that the line is not
    // lost with the noise.
    const std::pair<const char*, bool> cases[] = {
        {"TIC Read Status [1:0x0]: 1:57\n", true},
        {"[BoringSSL] boringssl_metrics_log_metric_block_invoke", true},
        {"TIC Read Status [1:0x0]: 1:57\nsecond line\n", false},
        {"an ordinary line\n", false},
        {"\n", false},
    };
    for (const auto& [text, noise] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LKAbstractLogController::ignoreMessage(text), noise);
    }
}

TEST(LKFileLogControllerTest, CapturedLinesReachTheSavedStreamAndTheFile) {
    lktest::TempDir dir;
    std::string log = dir.file("Logs/lk6-import.log");
    lktest::StderrRecorder saved;  // stands for the process's standard error before the capture
    ino_t before = stderrInode();
    // Counted after the recorder is set up, so its descriptors are in both counts and only what
    // the controller leaves open can make a difference.
    size_t descriptors = openDescriptorCount();
    {
        auto controller = LKFileLogController::initWithFilePath(log);
        // The log file, along with its "Logs" folder, is there as soon as the controller is,
        // before anything has been written.
        ASSERT_TRUE(std::filesystem::exists(log));
        EXPECT_NE(stderrInode(), before);
        writeStderr("first line\n");
        EXPECT_TRUE(eventuallyContains(log, "first line\n"));
        controller->stop();
        // stop() alone has to put the descriptor back; the controller is still alive here.
        EXPECT_EQ(stderrInode(), before);
    }
    EXPECT_EQ(openDescriptorCount(), descriptors);
    EXPECT_NE(saved.text().find("first line\n"), std::string::npos);

    // Enabling again appends to the same file.
    auto again = LKFileLogController::initWithFilePath(log);
    writeStderr("second line\n");
    EXPECT_TRUE(eventuallyContains(log, "second line\n"));
    again->stop();
    // The exact comparison also shows that nothing was truncated, doubled or added between the two
    // captures.
    EXPECT_EQ(readText(log), "first line\nsecond line\n");
}

// The names of the process's threads, as /proc gives them.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name = readText(task.path() / "comm");
        // A thread can end between the listing and the read, which leaves the name empty; back()
        // must not be called on that.
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names.push_back(name);
    }
    return names;
}

TEST(LKFileLogControllerTest, TheCaptureIsReadOnAThreadNamedAfterItsQueue) {
    lktest::TempDir dir;
    lktest::StderrRecorder saved;
    auto controller = LKFileLogController::initWithFilePath(dir.file("lk6-import.log"));
    writeStderr("named\n");
    EXPECT_TRUE(eventuallyContains(dir.file("lk6-import.log"), "named\n"));  // the reader runs
    auto names = threadNames();
    // Linux keeps at most 15 characters of a thread name, and this one has 13, so it can be
    // compared whole.
    EXPECT_NE(std::find(names.begin(), names.end(), "remote-logger"), names.end());
    controller->stop();
}

TEST(LKFileLogControllerTest, TwoControllersShareOneCapture) {
    lktest::TempDir dir;
    lktest::StderrRecorder saved;
    ino_t before = stderrInode();
    auto a = LKFileLogController::initWithFilePath(dir.file("a.log"));
    auto b = LKFileLogController::initWithFilePath(dir.file("b.log"));
    writeStderr("to both\n");
    EXPECT_TRUE(eventuallyContains(dir.file("a.log"), "to both\n"));
    EXPECT_TRUE(eventuallyContains(dir.file("b.log"), "to both\n"));
    // Stopping the first keeps the second capturing; the stream is restored only when the last stops.
    a->stop();
    EXPECT_NE(stderrInode(), before);
    writeStderr("to b only\n");
    EXPECT_TRUE(eventuallyContains(dir.file("b.log"), "to b only\n"));
    // Here destruction ends the capture, without a call to stop(), and must restore the stream
    // just the same.
    b.reset();
    EXPECT_EQ(stderrInode(), before);
    EXPECT_EQ(readText(dir.file("a.log")).find("to b only"), std::string::npos);
    // With two controllers the saved stream still gets each line once, not once per controller.
    EXPECT_EQ(saved.text(), "to both\nto b only\n");
}

TEST(LKFileLogControllerTest, UnusablePathIsAViolatedPrecondition) {
    lktest::TempDir dir;
    // A regular file where the second path needs a directory: "file/sub" cannot be created below
    // it.
    std::ofstream(dir.file("file")) << "x";
    EXPECT_THROW(LKFileLogController::initWithFilePath(""), qf::InternalInconsistency);
    EXPECT_THROW(LKFileLogController::initWithFilePath(dir.file("file/sub/lk6-import.log")),
                 qf::InternalInconsistency);
}
