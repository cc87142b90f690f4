// An import whose service is killed (SIGKILL) in each of its ten steps and in its full-text phase, once as the phase
// starts (the service stops itself there when asked to) and once at a random point after that: the old store and
// everything beside it stay byte for byte as they were, the client says that the service ended and reports no folder,
// the half-made folder is removed by the next service that starts, and the next import succeeds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "importer/LK6StorePreparation.h"
#include "importer/Lotkeeper6Importer.h"
#include "platform/ClaimedFolder.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ServiceHome.h"

extern char** environ;

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSteps = Lotkeeper6Importer::kStepCount;
constexpr int kFullTextPhase = Lotkeeper6Importer::kFullTextPhase;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Every entry below a folder: files with their bytes, folders and links by name.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_symlink()) {
            entries[name] = "link " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            entries[name] = readFile(entry.path().string());
        } else {
            entries[name] = "folder";
        }
    }
    return entries;
}

/// A running client ("lk6-import --json --log import") and the service it started.
class ImportRun {
public:
    explicit ImportRun(const std::string& client) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string json = "--json", log = "--log", import = "import";
        std::string program = client;
        char* argv[] = {program.data(), json.data(), log.data(), import.data(), nullptr};
        if (posix_spawn(&client_, program.c_str(), &actions, nullptr, argv, environ) != 0) client_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output_ = fdopen(out[0], "r");
        if (client_ <= 0 && output_) {
            std::fclose(output_);
            output_ = nullptr;
        }
    }
    ~ImportRun() {
        if (service_ > 0) kill(service_, SIGKILL);
        if (output_ || client_ > 0) finish();
    }

    /// The service the client started (its child), waiting for it to appear; -1 when it does not.
    pid_t service() {
        for (int attempt = 0; attempt < 20000 && service_ <= 0; ++attempt) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator("/proc", ec)) {
                const std::string stat = readFile(entry.path().string() + "/stat");
                const size_t end = stat.rfind(')');
                if (end == std::string::npos) continue;
                int parent = 0;
                if (std::sscanf(stat.c_str() + end + 2, "%*c %d", &parent) == 1 && parent == client_) {
                    service_ = std::stoi(entry.path().filename().string());
                    break;
                }
            }
            if (service_ <= 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return service_;
    }

    /// Whether the client has ended (it is then reaped by finish()).
    bool ended() {
        int status = 0;
        if (client_ <= 0 || waitpid(client_, &status, WNOHANG) != client_) return client_ <= 0;
        exitStatus_ = status;
        client_ = 0;
        return true;
    }

    void killService() {
        if (service() > 0) kill(service_, SIGKILL);
    }

    /// Waits until the service has stopped itself (LK_STOP_AT_IMPORT_PHASE); false when it ended or never stopped.
    bool waitUntilStopped() {
        if (service() <= 0) return false;
        const std::string statPath = "/proc/" + std::to_string(service_) + "/stat";
        const auto deadline = Clock::now() + std::chrono::minutes(5);
        while (Clock::now() < deadline) {
            const std::string stat = readFile(statPath);
            const size_t end = stat.rfind(')');
            if (end == std::string::npos || end + 2 >= stat.size()) return false;
            const char state = stat[end + 2];
            if (state == 'T') return true;
            if (state == 'Z' || state == 'X') return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    void continueService() {
        if (service() > 0) kill(service_, SIGCONT);
    }

    /// Waits for the client to end; answers its exit status and its output.
    std::pair<int, json> finish() {
        std::string text;
        char buffer[4096];
        if (output_) {
            while (size_t n = std::fread(buffer, 1, sizeof buffer, output_)) text.append(buffer, n);
            std::fclose(output_);
            output_ = nullptr;
        }
        int status = exitStatus_;
        if (client_ > 0) waitpid(client_, &status, 0);
        client_ = -1;
        service_ = -1;
        json parsed = json::parse(text, nullptr, false);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, parsed};
    }

private:
    pid_t client_ = -1;
    pid_t service_ = -1;
    int exitStatus_ = 0;
    FILE* output_ = nullptr;
};

class ImportKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        client_ = getenv("LK_CLIENT_BINARY") ? getenv("LK_CLIENT_BINARY") : "";
        ASSERT_FALSE(client_.empty());
        fs::create_directories(home_.file("tmp"));
        const std::string store = home_.file("home") + kLK6DatabasePath;
        fs::create_directories(fs::path(store).parent_path());
        lktest::LegacyStoreBuilder::buildSampleStore(store);
    }

    std::string logText() const { return readFile(logPath_); }

    /// The phase the log and the progress show the import was in: the last step whose marker was written, or the
    /// full-text phase once the tenth step has reported its end.
    int phaseReached(const json& progress) const {
        for (const auto& value : progress) {
            if (value.is_number() && value.get<double>() >= kSteps / 11.0 - 1e-9) return kFullTextPhase;
        }
        const std::string log = logText();
        for (int step = kSteps; step >= 1; --step) {
            if (log.find(Lotkeeper6Importer::kStepMarkers[step - 1]) != std::string::npos) return step;
        }
        return 0;
    }

    /// Waits until the log shows the marker of the step (from 1); answers whether the marker appeared. The service
    /// writes its log on a thread of its own, which may still be behind when the client has its reply, so a run
    /// that has ended is given a while longer.
    bool waitForStep(int step, ImportRun& run) {
        auto deadline = Clock::now() + std::chrono::minutes(5);
        bool ended = false;
        while (Clock::now() < deadline) {
            if (logText().find(Lotkeeper6Importer::kStepMarkers[step - 1]) != std::string::npos) return true;
            if (!ended && run.ended()) {
                ended = true;
                deadline = std::min(deadline, Clock::now() + std::chrono::seconds(30));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }

    /// How long each step takes from its marker to the next one's, and the tenth step with the full-text phase
    /// from its marker to the client's end, measured on one import run to its end.
    std::vector<double> phaseDurations() {
        std::vector<Clock::time_point> marks;
        ImportRun run(client_);
        for (int step = 1; step <= kSteps && waitForStep(step, run); ++step) marks.push_back(Clock::now());
        auto [status, out] = run.finish();
        EXPECT_EQ(status, 0) << out.dump(2);
        marks.push_back(Clock::now());
        removeResult(out);
        std::vector<double> durations;
        for (size_t i = 1; i < marks.size(); ++i) {
            durations.push_back(std::chrono::duration<double>(marks[i] - marks[i - 1]).count());
        }
        return durations;
    }

    void removeResult(const json& out) {
        if (!out.is_object() || !out["folder"].is_string()) return;
        std::error_code ec;
        fs::remove_all(out["folder"].get<std::string>(), ec);
    }

    /// Folders left in the temporary directory.
    std::set<std::string> leftovers() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(home_.file("tmp"))) names.insert(entry.path().filename());
        return names;
    }

    lktest::ServiceHome home_;
    std::string client_;
    std::string logPath_ = home_.file("data") + "/Lotkeeper6Importer/Logs/lk6-import.log";
};

}  // namespace

TEST_F(ImportKillTest, KilledInEveryPhaseTheOldDataStaysAndTheNextImportSucceeds) {
    const auto oldData = snapshot(home_.file("home"));
    const std::vector<double> durations = phaseDurations();
    ASSERT_EQ(durations.size(), static_cast<size_t>(kSteps));
    std::mt19937 random(std::random_device{}());

    std::set<int> laterHits;
    std::set<std::string> killedFolders;
    int handedOverUnreported = 0;
    for (int phase = 1; phase <= kFullTextPhase; ++phase) {
        // A point after the phase's start, within the time the step took; the full-text phase is the later half of
        // the time after the tenth step's marker.
        const double length = durations[std::min(phase, kSteps) - 1];
        std::uniform_real_distribution<double> delay(phase == kFullTextPhase ? length / 2 : 0,
                                                     phase == kFullTextPhase ? length : length * 0.9);
        for (const bool atStart : {true, false}) {
            SCOPED_TRACE("phase " + std::to_string(phase) + (atStart ? ", killed as it starts" : ", killed later"));
            lktest::ScopedEnv stopAt("LK_STOP_AT_IMPORT_PHASE", std::to_string(phase));
            fs::remove(logPath_);
            ImportRun run(client_);
            ASSERT_GT(run.service(), 0);
            ASSERT_TRUE(run.waitUntilStopped()) << "the service never reached the phase";
            // The service that runs now removed the folders of the import killed before it as it started.
            for (const std::string& name : killedFolders) {
                EXPECT_FALSE(fs::exists(home_.file("tmp/" + name))) << name;
            }
            if (!atStart) {
                run.continueService();
                std::this_thread::sleep_for(std::chrono::duration<double>(delay(random)));
            }
            run.killService();
            auto [status, out] = run.finish();
            ASSERT_TRUE(out.is_object());
            if (out["folder"].is_string()) {  // the import ended before the later kill
                EXPECT_FALSE(atStart) << out.dump(2);
                removeResult(out);
                continue;
            }
            if (!atStart) laterHits.insert(phaseReached(out["progress"]));
            // The client says that the service ended and names no folder.
            EXPECT_NE(status, 0);
            ASSERT_TRUE(out["error"].is_object()) << out.dump(2);
            EXPECT_NE(out["error"]["description"].get<std::string>().find("service"), std::string::npos)
                << out.dump(2);
            // Nothing of the old version changed.
            EXPECT_EQ(snapshot(home_.file("home")), oldData);
            // The killed import's half-made folder, still claimed, is left for the next service to remove. A later
            // kill can come after the import finished its store and handed the folder over (its claim gone) but
            // before the client had the reply: that folder stays unreported, and no service removes it, since it is
            // the caller's by then. It holds the whole store; the test removes it and counts it.
            killedFolders.clear();
            size_t handedOver = 0;
            for (const std::string& name : leftovers()) {
                const std::string path = home_.file("tmp/" + name);
                if (fs::exists(path + "/" + plat::kFolderClaimFileName)) {
                    killedFolders.insert(name);
                    continue;
                }
                EXPECT_TRUE(fs::exists(path + "/Lotkeeper.leveldb")) << name;
                ++handedOver;
                fs::remove_all(path);
            }
            EXPECT_EQ(killedFolders.size() + handedOver, 1u) << "one folder per killed import";
            if (atStart) {
                EXPECT_EQ(handedOver, 0u) << "a kill as a phase starts is never after the hand-over";
            }
            handedOverUnreported += static_cast<int>(handedOver);
        }
    }

    // The next import succeeds and leaves nothing but its own folder, which it no longer claims.
    fs::remove(logPath_);
    ImportRun next(client_);
    auto [status, out] = next.finish();
    ASSERT_EQ(status, 0) << out.dump(2);
    ASSERT_TRUE(out["folder"].is_string());
    const std::string folder = out["folder"];
    EXPECT_FALSE(fs::exists(folder + "/" + plat::kFolderClaimFileName));
    EXPECT_EQ(leftovers(), std::set<std::string>{fs::path(folder).filename().string()});
    removeResult(out);
    EXPECT_EQ(snapshot(home_.file("home")), oldData);

    // Where the later kills landed depends on timing, so it is reported, not asserted; every phase was killed at
    // its start above.
    std::string missed;
    for (int phase = 1; phase <= kFullTextPhase; ++phase) {
        if (!laterHits.count(phase)) missed += " " + std::to_string(phase);
    }
    if (!missed.empty()) std::fprintf(stderr, "phases no later kill landed in:%s\n", missed.c_str());
    if (handedOverUnreported > 0) {
        std::fprintf(stderr, "later kills after the folder was handed over, before the reply: %d\n",
                     handedOverUnreported);
    }
}
