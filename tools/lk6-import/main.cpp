// lk6-import: the client of the import service. It starts the service on a socket pair (or connects to a running
// one), drives one call and prints the result plainly, or as one JSON object with --json.
//
// The service it starts writes its log into a pipe of the client: shown above the progress bar with --log or
// --verbose, dropped otherwise, so that the terminal shows the bar and the result only.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "QFKit/NSURL+QFExtensions.h"
#include "importer/LKImporterJournal.h"
#include "importer/LKImporterProtocol.h"
#include "platform/Paths.h"
#include "platform/ipc/Connection.h"

namespace {

using plat::Value;
using json = nlohmann::json;

// Filled by parseArgs and only read afterwards. The flag hasMapping is separate from mapping so
// that run can send an empty value, rather than an empty dictionary, when no --map was given.
struct Options {
    bool json = false;
    bool log = false;
    bool verbose = false;
    bool help = false;
    std::string service;
    std::string connect;
    std::string command;
    std::string file;
    plat::Dictionary mapping;
    bool hasMapping = false;
};

// Exit statuses, as --help and the README list them.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoOldStore = 3;

// Returns the status it is given, so main can end with it: --help prints to standard output with
// 0, a wrong command line to standard error with 2.
int usage(FILE* to, int status) {
    fprintf(to,
            "usage: lk6-import [--json] [--log] [--verbose] [--service BINARY | --connect SOCKET] COMMAND\n"
            "commands:\n"
            "  exists                       whether an old Lotkeeper 6 store is there to import\n"
            "  defaults                     the old preferences that carry over\n"
            "  import [--map NEW=OLD,...]   a complete import (--map may be repeated, one per new account ID)\n"
            "  item FILE                    convert a file of exported old items into a listing package\n"
            "  log-path                     the service's log file (with --log), or that logging is off\n"
            "options:\n"
            "  --json        one JSON object on standard output instead of text\n"
            "  --log         switch the service's log file on and show the service's log lines\n"
            "  --verbose     show the service's log lines without switching its log file on\n"
            "  --service B   the service binary to start (default: lk6-import-service beside this program)\n"
            "  --connect S   use the service listening at the socket S instead of starting one\n"
            "  --help        this text\n"
            "exit status:\n"
            "  0  success\n"
            "  1  the call failed (the service reported an error, or could not be started or reached)\n"
            "  2  wrong usage\n"
            "  3  no old Lotkeeper 6 store was found (exists, import)\n"
            "The old store is looked for below $LK_REAL_HOME when set, else below your home folder.\n");
    return status;
}

// Converts recursively for --json, and not reversibly: data becomes only its length, such as "<12
// bytes>", and dates and objects become their descriptions. Each accessor is dereferenced only in
// the case for its own type.
json toJSON(const Value& v) {
    switch (v.type()) {
        case plat::ValueType::Nil:
        case plat::ValueType::Null: return nullptr;
        case plat::ValueType::Number: {
            const plat::Number& n = *v.number();
            // The order of these tests matters: a boolean must be caught first to print as true
            // rather than 1, and an unsigned number before the signed fallback, so that values
            // above the int64 range keep their size.
            if (n.isBool()) return n.boolValue();
            if (n.isFloatingPoint()) return n.doubleValue();
            if (n.isUnsigned()) return n.uint64Value();
            return n.int64Value();
        }
        case plat::ValueType::String: return *v.string();
        case plat::ValueType::Data: return "<" + std::to_string(v.data()->size()) + " bytes>";
        case plat::ValueType::Date: return v.date()->description();
        case plat::ValueType::Array: {
            json a = json::array();
            for (const auto& e : *v.array()) a.push_back(toJSON(e));
            return a;
        }
        case plat::ValueType::Dictionary: {
            json o = json::object();
            for (const auto& [k, e] : *v.dictionary()) o[k] = toJSON(e);
            return o;
        }
        case plat::ValueType::Object: return (*v.object())->description();
    }
    return nullptr;
}

// An unset error becomes null rather than a missing key. The end of main relies on that to tell
// whether a reply already explains a failure.
json errorJSON(const QFError& e) {
    if (!e.isSet()) return nullptr;
    return {{"domain", e.domain}, {"code", e.code}, {"description", e.localizedDescription()}};
}

// Tries --service, then a non-empty LK_SERVICE_BINARY, then a file beside this program, and last a
// sibling build folder: /b/lk6-import/lk6-import leads to
// /b/lk6-import-service/lk6-import-service. The last path is returned unchecked, so a missing
// binary shows up as a launch error in main.
std::string serviceBinary(const Options& o) {
    if (!o.service.empty()) return o.service;
    if (const char* env = getenv("LK_SERVICE_BINARY"); env && *env) return env;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto beside = self.parent_path() / "lk6-import-service";
    if (!ec && std::filesystem::exists(beside)) return beside.string();
    return (self.parent_path().parent_path() / "lk6-import-service" / "lk6-import-service").string();
}

// Progress from the service: a bar on a terminal, and the values for --json. Lines printed while the bar shows go
// above it: the bar's line is cleared, the line written and the bar drawn again below it.
class Progress {
public:
    // Without a bar (under --json, or when standard error is no terminal) the values are still
    // collected for the JSON result.
    explicit Progress(bool bar) : bar_(bar) {}
    void update(double value) {
        std::lock_guard lock(mutex_);
        values_.push_back(value);
        if (!bar_) return;
        drawBarLocked();
        fflush(stderr);
    }
    /// One line of text on standard error, never across the bar.
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        // The carriage return and the escape sequence clear the bar's line. Testing showing_ also
        // keeps the redraw valid: it is set only by drawing, so values_ cannot be empty then.
        if (bar_ && showing_) fprintf(stderr, "\r\033[K");
        fprintf(stderr, "%s\n", text.c_str());
        if (bar_ && showing_) drawBarLocked();
        fflush(stderr);
    }
    /// The service says the call waits for another connection's import (YES) or goes on (NO).
    void waiting(bool waits) {
        {
            // The lock covers this inner block only, because line() takes the same non-recursive
            // mutex and would deadlock if it were still held. Once set, waited_ stays set, so the
            // result reports a wait even after the call has gone on.
            std::lock_guard lock(mutex_);
            waited_ = waited_ || waits;
        }
        if (waits) line("Waiting for another import on the service to finish...");
    }
    // Leaves the finished bar on its own line, so later text starts below it. A second call does
    // nothing, which lets run end the bar before printing an import's result and main end it again
    // for every outcome.
    void end() {
        std::lock_guard lock(mutex_);
        if (bar_ && showing_) fprintf(stderr, "\n");
        showing_ = false;
    }
    std::vector<double> values() {
        std::lock_guard lock(mutex_);
        return values_;
    }
    bool waited() {
        std::lock_guard lock(mutex_);
        return waited_;
    }

private:
    // REQUIRES: mutex_ held, values_ not empty.
    void drawBarLocked() {
        const double value = values_.back();
        const int width = 40;
        // The clamp keeps both string lengths between 0 and 40; a negative count would turn into a
        // huge size. A value of 0.5 gives 20 hashes, 20 dots and 50%. The percentage is printed
        // from the unclamped value.
        const int filled = static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * width));
        fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(),
                static_cast<int>(std::lround(value * 100)));
        showing_ = true;
    }

    // Guards showing_, waited_ and values_, and keeps output whole when the log's reader thread
    // prints while the bar is drawn. The flag bar_ is fixed at construction and read without it
    // where convenient.
    std::mutex mutex_;
    bool bar_;
    bool showing_ = false;
    bool waited_ = false;
    std::vector<double> values_;
};

// The standard error of a service this client started, read line by line on a thread of its own until the service
// has ended: shown through `progress` when asked for, dropped otherwise.
class ServiceLog {
public:
    // The calls go in a fixed order: writeEnd() before the launch, started() right after it,
    // finish() once the service has ended. With --connect none of the first two happens and
    // finish() finds nothing to do. The Progress passed in must outlive this object, since the
    // reader thread prints through it.
    ServiceLog(Progress& progress, bool show) : progress_(progress), show_(show) {}
    ~ServiceLog() { finish(); }
    /// The descriptor the service writes to; -1 when no pipe could be made (the service then writes nowhere).
    int writeEnd() {
        int fds[2];
        // Close-on-exec keeps stray copies of either end out of the programs this process starts;
        // a leftover write end would keep the reader waiting.
        if (pipe2(fds, O_CLOEXEC) != 0) return -1;
        readEnd_ = fds[0];
        writeEnd_ = fds[1];
        return writeEnd_;
    }
    /// After the launch: the client's copy of the write end goes, so the reader ends when the service does.
    void started() {
        // A pipe reports its end only when every write end is closed, so keeping this copy would
        // make the join in finish() wait forever. This holds after a failed launch too: the reader
        // then sees the end at once and the destructor can join it.
        if (writeEnd_ >= 0) ::close(writeEnd_);
        writeEnd_ = -1;
        if (readEnd_ >= 0) reader_ = std::thread([this] { read(); });
    }
    void finish() {
        if (writeEnd_ >= 0) ::close(writeEnd_);
        writeEnd_ = -1;
        // The reader is joined before its descriptor is closed, so it cannot read from a number
        // that has been reused. Resetting both ends to -1 makes the second call, from the
        // destructor, harmless.
        if (reader_.joinable()) reader_.join();
        if (readEnd_ >= 0) ::close(readEnd_);
        readEnd_ = -1;
    }

private:
    void read() {
        std::string pending;
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(readEnd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // The pipe is drained even when nothing is shown; otherwise the service would block on
            // writing its log once the pipe was full.
            if (!show_) continue;
            // A read may end anywhere in a line, so the unfinished part waits in pending: "ab\ncd"
            // prints "ab" and keeps "cd" for the next read.
            pending.append(buf, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                progress_.line(pending.substr(0, end));
        }
        // The last line may lack its newline, for instance when the service died while writing it.
        if (show_ && !pending.empty()) progress_.line(pending);
    }

    Progress& progress_;
    bool show_;
    int readEnd_ = -1;
    int writeEnd_ = -1;
    std::thread reader_;
};

// False means wrong usage. Options may stand before or after the command. --help returns true at
// once, without a check for a command, so main must look at o.help before using the rest.
bool parseArgs(int argc, char** argv, Options& o) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the following argument as the option's value, whatever it looks like, and moves i
        // past it; false when there is none.
        auto next = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        if (a == "--json") {
            o.json = true;
        } else if (a == "--log") {
            o.log = true;
        } else if (a == "--verbose" || a == "-v") {
            o.verbose = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
            return true;
        } else if (a == "--service") {
            if (!next(o.service)) return false;
        } else if (a == "--connect") {
            if (!next(o.connect)) return false;
        } else if (a == "--map") {
            std::string spec;
            if (!next(spec)) return false;
            size_t eq = spec.find('=');
            // The first "=" splits the pair, and an empty new ID is refused. The old list may be
            // empty: "7=" maps 7 to no old IDs.
            if (eq == std::string::npos || eq == 0) return false;
            plat::Array olds;
            std::string rest = spec.substr(eq + 1);
            // Empty parts are skipped: "a,,b" gives "a" and "b". The bound includes rest.size()
            // because start lands there after a trailing comma, where substr still returns an
            // empty string.
            for (size_t start = 0; start <= rest.size();) {
                size_t comma = rest.find(',', start);
                std::string id = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!id.empty()) olds.emplace_back(id);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            // Giving the same new ID again replaces its list instead of adding to it: "--map 7=3
            // --map 7=4" leaves only 4.
            o.mapping[spec.substr(0, eq)] = std::move(olds);
            o.hasMapping = true;
        } else if (o.command.empty()) {
            // An unknown option given before the command also lands here, and is then refused by
            // the list of commands below.
            o.command = a;
        } else if (o.command == "item" && o.file.empty()) {
            o.file = a;
        } else {
            return false;
        }
    }
    static const std::vector<std::string> commands = {"exists", "defaults", "import", "item", "log-path"};
    if (std::find(commands.begin(), commands.end(), o.command) == commands.end()) return false;
    // Only "item" accepts a second word, so the other commands have already been refused if they
    // had one.
    return o.command != "item" || !o.file.empty();
}

std::string homeDescription() {
    const char* env = getenv("LK_REAL_HOME");
    if (env && *env) return std::string(env) + " (LK_REAL_HOME)";
    return plat::realHomeFolder() + " (your home folder; set LK_REAL_HOME to look elsewhere)";
}

// The connection ended before the service answered a call: the service may have died, so the reason is completed
// once the client has waited for it.
struct NoReply : std::runtime_error {
    NoReply() : std::runtime_error("the service closed the connection without a reply") {}
};

// How a service process that this client started ended, as words for a person.
std::string serviceEnd(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) {
        const int sig = WTERMSIG(waitStatus);
        const char* name = strsignal(sig);
        std::string text = "the service was killed by signal " + std::to_string(sig) + " (" +
                           (name ? name : "unknown") + ")";
        // SIGKILL cannot be caught, so the service has no chance to log a reason itself; the hint
        // stands in for it.
        if (sig == SIGKILL) text += "; a service killed this way has often run out of memory";
        return text;
    }
    if (WIFEXITED(waitStatus)) return "the service exited with status " + std::to_string(WEXITSTATUS(waitStatus));
    return "the service ended with wait status " + std::to_string(waitStatus);
}

// Makes the call for the chosen command, fills `out` in either mode, prints text only without
// --json, and returns the exit status. Errors the service reports become a status here, while a
// missing reply is thrown for main to explain.
int run(const Options& o, ipc::Connection& connection, Progress& progress, json& out) {
    auto call = [&](const char* selector, const plat::Array& args) -> plat::Array {
        auto reply = connection.sendCallAndWait(selector, args);
        if (!reply) throw NoReply();
        return *reply;
    };
    // Sent first and waited for, so that logging is already on when the command runs and log-path
    // can report a file.
    if (o.log) call(kSetLoggingEnabledSelector, {Value(true)});

    if (o.command == "exists") {
        bool found = call(kLookForCompleteDatabaseSelector, {})[0].boolValue();
        out["found"] = found;
        if (!o.json)
            printf(found ? "An old Lotkeeper 6 store was found below %s.\n"
                         : "No old Lotkeeper 6 store was found below %s.\n",
                   homeDescription().c_str());
        return found ? kExitSuccess : kExitNoOldStore;
    }
    if (o.command == "defaults") {
        Value defaults = call(kReadDefaultsSelector, {})[0];
        out["defaults"] = toJSON(defaults);
        if (!o.json) printf("%s\n", defaults.description().c_str());
        return kExitSuccess;
    }
    if (o.command == "log-path") {
        Value path = call(kGetUsedLogFilePathSelector, {})[0];
        out["logPath"] = toJSON(path);
        if (!o.json) printf("%s\n", path.isString() ? path.string()->c_str() : "Logging is off (use --log).");
        return kExitSuccess;
    }
    if (o.command == "import") {
        // The reply holds the bookmark of the new folder, the journal and the error, in that
        // order. Without --map an empty value is sent in place of the mapping.
        plat::Array reply =
            call(kImportCompleteDatabaseSelector, {o.hasMapping ? Value(o.mapping) : Value()});
        // The bar must be closed before the result is printed, or the first line of text would
        // follow it on the same terminal line.
        progress.end();
        QFError error = ipc::errorFromArgument(reply[2]);
        auto journal = reply[1].objectAs<LKImporterJournal>();
        std::optional<std::string> folder;
        // Resolving the bookmark can set the same error, so a folder that cannot be located counts
        // as a failed import below.
        if (reply[0].isData()) folder = URLByResolvingSecurityScopedBookmarkData(*reply[0].data(), &error);
        out["folder"] = folder ? json(*folder) : json(nullptr);
        out["journal"] = journal ? toJSON(Value(journal->encodeForConnection())) : json(nullptr);
        out["journalText"] = journal ? json(journal->stringJournal()) : json(nullptr);
        out["error"] = errorJSON(error);
        if (!o.json) {
            if (folder) printf("Imported into %s\n", folder->c_str());
            if (journal && !journal->isEmpty())
                printf("Not everything carried over cleanly:\n%s", journal->stringJournal().c_str());
            else if (folder)
                printf("The import journal lists nothing that failed to carry over.\n");
        }
        // An error decides the status even if a folder or journal came with it; those have been
        // printed by now, so a partial result is still visible.
        if (error.isSet()) {
            if (!o.json) fprintf(stderr, "Import failed: %s\n", error.localizedDescription().c_str());
            return kExitFailure;
        }
        // Neither an error nor a folder means there was nothing to import, which has its own
        // status, 3.
        if (!folder) {
            if (!o.json) printf("No old Lotkeeper 6 store was found below %s; nothing was imported.\n",
                                homeDescription().c_str());
            return kExitNoOldStore;
        }
        return kExitSuccess;
    }
    // item FILE
    QFError error;
    // A relative name has a meaning only in this process's working folder, so it is made absolute
    // before it leaves for the service.
    std::string path = std::filesystem::absolute(o.file).lexically_normal().string();
    auto bookmark = securityScopedBookmarkDataWithError(path, &error);
    if (!bookmark) {
        out["error"] = errorJSON(error);
        if (!o.json) fprintf(stderr, "lk6-import: %s\n", error.localizedDescription().c_str());
        return kExitFailure;
    }
    // This reply is shorter than that of an import: the package's bookmark, then the error.
    plat::Array reply = call(kImportItemSelector, {Value(*bookmark)});
    error = ipc::errorFromArgument(reply[1]);
    std::optional<std::string> package;
    if (reply[0].isData()) package = URLByResolvingSecurityScopedBookmarkData(*reply[0].data(), &error);
    out["package"] = package ? json(*package) : json(nullptr);
    out["error"] = errorJSON(error);
    if (package && !o.json) printf("Listing package: %s\n", package->c_str());
    if (error.isSet() && !o.json) fprintf(stderr, "Conversion failed: %s\n", error.localizedDescription().c_str());
    // Success needs both a package and no error. The || binds tighter than the conditional
    // operator, so the whole test selects the status.
    return error.isSet() || !package ? kExitFailure : kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a socket whose service has died then returns an error instead of killing the
    // client, which can go on to report how the service ended.
    signal(SIGPIPE, SIG_IGN);
    Options o;
    if (!parseArgs(argc, argv, o)) return usage(stderr, kExitUsage);
    if (o.help) return usage(stdout, kExitSuccess);

    Progress progress(!o.json && isatty(STDERR_FILENO));
    // Declared after progress so that it is destroyed first: its destructor joins the thread that
    // still prints through progress.
    ServiceLog serviceLog(progress, o.log || o.verbose);
    // Stays -1 with --connect, where the service is not a child of this process and must not be
    // waited for.
    pid_t pid = -1;
    int fd;
    if (!o.connect.empty()) {
        QFError error;
        fd = ipc::connectToPath(o.connect, &error);
        if (fd < 0) fprintf(stderr, "lk6-import: %s\n", error.localizedDescription().c_str());
    } else {
        QFError error;
        fd = ipc::launchWithConnection(serviceBinary(o), {}, &pid, &error, serviceLog.writeEnd());
        serviceLog.started();
        if (fd < 0) fprintf(stderr, "lk6-import: cannot start the service: %s\n", error.localizedDescription().c_str());
    }
    if (fd < 0) return kExitFailure;

    auto connection = ipc::Connection::adopt(fd, "service");
    connection->setExportedInterface(&Lotkeeper6ImporterCallbackProtocolInterface());
    connection->setRemoteInterface(&Lotkeeper6ImporterProtocolInterface());
    connection->setHandler(
        [&progress](const std::string& selector, const plat::Array& args, ipc::Connection::ReplyFunction) {
            // Every selector other than the waiting one is taken as a progress value, so a new
            // callback needs its own branch here.
            if (selector == kUpdateImporterWaitingSelector)
                progress.waiting(args[0].boolValue());
            else
                progress.update(args[0].doubleValue());
        });
    connection->resume();

    json out = {{"command", o.command}};
    int status;
    std::string failure;  // the call's failure, said once the service has ended
    bool noReply = false;
    try {
        status = run(o, *connection, progress, out);
    } catch (const NoReply& e) {
        // This handler has to come before the one for std::exception, which would match NoReply as
        // well and lose the mark that the service gave no answer.
        failure = e.what();
        noReply = true;
        status = kExitFailure;
    } catch (const std::exception& e) {
        failure = e.what();
        status = kExitFailure;
    }
    progress.end();
    // The connection is closed before waiting for the process, because the service runs until its
    // last connection has closed; the other way round both would wait for each other.
    connection->close();
    connection->waitUntilClosed();
    if (pid > 0) {
        int ws = 0;
        waitpid(pid, &ws, 0);
        // Joining the reader here puts the service's last log lines ahead of the messages below.
        serviceLog.finish();
        if (WIFSIGNALED(ws) || (WIFEXITED(ws) && WEXITSTATUS(ws) != 0)) {
            // A service that dies mid-call leaves the call without an answer: its end is the reason to show.
            if (noReply) failure = serviceEnd(ws) + " before it replied";
            else if (!o.json) fprintf(stderr, "lk6-import: %s\n", serviceEnd(ws).c_str());
            else out["serviceEnd"] = serviceEnd(ws);  // after its reply: the reply stays, with how the service ended
            // A reply that carries no error of its own would otherwise leave a failed exit status unexplained.
            if (failure.empty() && o.json && out.value("error", json()).is_null()) failure = serviceEnd(ws);
            // Only a success is turned into a failure: if "exists" finds a store but the service
            // then exits with status 1, the result is 1, while a 3 for no old store stays 3.
            if (status == kExitSuccess) status = kExitFailure;
        }
    }
    if (!failure.empty()) {
        // The domain marks a failure noticed by this client, as opposed to an error the service
        // sent in its reply.
        out["error"] = {{"domain", "lk6-import"}, {"code", 1}, {"description", failure}};
        if (!o.json) fprintf(stderr, "lk6-import: %s\n", failure.c_str());
    }
    out["progress"] = progress.values();
    out["waited"] = progress.waited();
    // Printed last, after the service has ended, so that the one object can include its end, the
    // progress values and the wait.
    if (o.json) printf("%s\n", out.dump(2).c_str());
    return status;
}
