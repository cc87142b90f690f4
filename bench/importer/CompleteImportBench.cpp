// The complete import of large old stores (LegacyStoreBuilder::buildScaleStore) through the service process, as the
// client starts it, at several sizes in one run: the time per item and the service's peak resident memory; against a
// raw twin that puts every key and value the import left in its two databases into one plain leveldb database.
// Sizes: $LK_SCALE_ITEMS (items, comma separated), 2000 and 20000 by default. Each size's old store is written once
// per run, untimed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <leveldb/comparator.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/support/RawTwin.h"
#include "importer/LK6StorePreparation.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "tests/support/RawLevelDB.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

/// A home folder holding an old store of about `items` items, with its own temporary and data folders.
struct ScaleHome {
    explicit ScaleHome(int64_t items) {
        std::filesystem::create_directories(std::filesystem::path(store).parent_path());
        std::filesystem::create_directories(tmp);
        counts = lktest::LegacyStoreBuilder::buildScaleStore(store, items, home + "/Pictures");
    }
    lktest::TempDir dir;
    std::string home = dir.file("home");
    std::string store = home + kLK6DatabasePath;
    std::string tmp = dir.file("tmp");
    lktest::LegacyStoreBuilder::ScaleCounts counts;
};

ScaleHome& scaleHome(int64_t items) {
    static std::map<int64_t, std::unique_ptr<ScaleHome>> homes;
    auto& home = homes[items];
    if (!home) home = std::make_unique<ScaleHome>(items);
    return *home;
}

struct ServiceRun {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of the client and the service it started
    long peakKB = 0;      // the largest resident set of the client and the service it started
    std::string folder;   // the new store's folder
    std::string failure;  // empty on success
};

/// One complete import: the client starts the service, which imports the home's old store into a new folder below
/// the home's temporary folder.
ServiceRun runImport(const ScaleHome& h) {
    ServiceRun run;
    std::vector<std::string> env;
    auto replaced = [](const std::string& entry) {
        for (const char* name : {"LK_REAL_HOME=", "TMPDIR=", "HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME="}) {
            if (entry.rfind(name, 0) == 0) return true;
        }
        return false;
    };
    for (char** e = environ; *e; ++e) {
        if (!replaced(*e)) env.emplace_back(*e);
    }
    env.push_back("LK_REAL_HOME=" + h.home);
    env.push_back("HOME=" + h.home);
    env.push_back("TMPDIR=" + h.tmp);
    env.push_back("XDG_DATA_HOME=" + h.dir.file("data"));
    env.push_back("XDG_CONFIG_HOME=" + h.dir.file("config"));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string client = LK6_IMPORT_BINARY, service = LK6_IMPORT_SERVICE_BINARY;
    std::string json = "--json", serviceFlag = "--service", command = "import";
    char* argv[] = {client.data(), json.data(), serviceFlag.data(), service.data(), command.data(), nullptr};

    const std::string out = h.dir.file("reply.json");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, h.dir.file("stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, client.c_str(), &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        run.failure = "cannot start " + client;
        return run;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);  // the client waits for its service, so this is the larger of the two
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKB = usage.ru_maxrss;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    auto reply = nlohmann::json::parse(std::ifstream(out), nullptr, false);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.is_discarded() || !reply["folder"].is_string()) {
        // The client's own account of the failure, else the last line the service logged.
        std::string reason;
        if (!reply.is_discarded() && reply["error"].is_object() && reply["error"]["description"].is_string())
            reason = reply["error"]["description"].get<std::string>();
        if (reason.empty()) {
            std::ifstream log(h.dir.file("stderr.txt"));
            for (std::string line; std::getline(log, line);) {
                if (!line.empty()) reason = line;
            }
        }
        run.failure = "the import failed (status " + std::to_string(status) + "): " + reason;
        return run;
    }
    run.folder = reply["folder"].get<std::string>();
    return run;
}

void setItemCounters(benchmark::State& state, const ScaleHome& h, double seconds) {
    const auto items = static_cast<double>(h.counts.items);
    state.counters["items"] = items;
    state.counters["rows"] = static_cast<double>(h.counts.rows);
    state.counters["us/item"] = seconds * 1e6 / items;
}

void BM_Store_CompleteImport(benchmark::State& state) {
    const ScaleHome& h = scaleHome(state.range(0));
    double total = 0, cpu = 0;
    long peakKB = 0;
    for (auto _ : state) {
        ServiceRun run = runImport(h);
        if (!run.failure.empty()) {
            state.SkipWithError(run.failure.c_str());
            return;
        }
        state.SetIterationTime(run.seconds);
        total += run.seconds;
        cpu += run.cpuSeconds;
        peakKB = std::max(peakKB, run.peakKB);
        std::filesystem::remove_all(run.folder);
    }
    setItemCounters(state, h, total / static_cast<double>(state.iterations()));
    state.counters["peakMB"] = static_cast<double>(peakKB) / 1024.0;
    // On a busy machine the processor time per item compares better with the twin's CPU column than the clock does.
    state.counters["cpu_us/item"] = cpu * 1e6 / static_cast<double>(state.iterations()) /
                                    static_cast<double>(h.counts.items);
}

// The twin: every key and value of the store and of its full-text index after one import, put one by one into one
// new plain database in the store's key order.
void BM_Raw_CompleteImport(benchmark::State& state) {
    const ScaleHome& h = scaleHome(state.range(0));
    ServiceRun run = runImport(h);
    if (!run.failure.empty()) {
        state.SkipWithError(run.failure.c_str());
        return;
    }
    lktest::RawEntries entries = lktest::readEntries(run.folder + "/Lotkeeper.leveldb");
    const lktest::RawEntries words = lktest::readEntries(run.folder + "/Lotkeeper-FTSIndex.leveldb", leveldb::BytewiseComparator());
    entries.insert(entries.end(), words.begin(), words.end());
    std::filesystem::remove_all(run.folder);
    const auto start = std::chrono::steady_clock::now();
    lktest::timePutsIntoNewDatabase(state, entries, true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    setItemCounters(state, h, seconds / static_cast<double>(state.iterations()));
    state.counters["entries"] = static_cast<double>(entries.size());
    state.counters["words"] = static_cast<double>(words.size());
}

/// The sizes of $LK_SCALE_ITEMS, else 2000 and 20000.
std::vector<int64_t> sizes() {
    std::vector<int64_t> result;
    if (const char* list = std::getenv("LK_SCALE_ITEMS"); list && *list) {
        std::string text = list;
        for (size_t at = 0; at <= text.size();) {
            const size_t comma = std::min(text.find(',', at), text.size());
            const long long n = std::atoll(text.substr(at, comma - at).c_str());
            if (n > 0) result.push_back(n);
            at = comma + 1;
        }
    }
    if (result.empty()) result = {2000, 20000};
    return result;
}

[[maybe_unused]] const bool registered = [] {
    for (int64_t n : sizes()) {
        benchmark::RegisterBenchmark("BM_Store_CompleteImport", BM_Store_CompleteImport)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_Raw_CompleteImport", BM_Raw_CompleteImport)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
