// lk6-import: the client of the import service. It starts the service on a socket pair (or connects to a running
// one), drives one call and prints the result plainly, or as one JSON object with --json.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "QFKit/NSURL+QFExtensions.h"
#include "importer/LKImporterJournal.h"
#include "importer/LKImporterProtocol.h"
#include "platform/Paths.h"
#include "platform/ipc/Connection.h"

namespace {

using plat::Value;
using json = nlohmann::json;

struct Options {
    bool json = false;
    bool log = false;
    std::string service;
    std::string connect;
    std::string command;
    std::string file;
    plat::Dictionary mapping;
    bool hasMapping = false;
};

int usage() {
    fprintf(stderr,
            "usage: lk6-import [--json] [--log] [--service BINARY | --connect SOCKET] COMMAND\n"
            "commands:\n"
            "  exists                       whether an old Lotkeeper 6 store is there to import\n"
            "  defaults                     the old preferences that carry over\n"
            "  import [--map NEW=OLD,...]   a complete import (--map may be repeated, one per new account ID)\n"
            "  item FILE                    convert a file of exported old items into a listing package\n"
            "  log-path                     the service's log file (with --log), or that logging is off\n"
            "The old store is looked for below $LK_REAL_HOME when set, else below your home folder.\n");
    return 2;
}

json toJSON(const Value& v) {
    switch (v.type()) {
        case plat::ValueType::Nil:
        case plat::ValueType::Null: return nullptr;
        case plat::ValueType::Number: {
            const plat::Number& n = *v.number();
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

json errorJSON(const QFError& e) {
    if (!e.isSet()) return nullptr;
    return {{"domain", e.domain}, {"code", e.code}, {"description", e.localizedDescription()}};
}

std::string serviceBinary(const Options& o) {
    if (!o.service.empty()) return o.service;
    if (const char* env = getenv("LK_SERVICE_BINARY"); env && *env) return env;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto beside = self.parent_path() / "lk6-import-service";
    if (!ec && std::filesystem::exists(beside)) return beside.string();
    return (self.parent_path().parent_path() / "lk6-import-service" / "lk6-import-service").string();
}

// Progress from the service: a bar on a terminal, and the values for --json.
class Progress {
public:
    explicit Progress(bool bar) : bar_(bar) {}
    void update(double value) {
        std::lock_guard lock(mutex_);
        values_.push_back(value);
        if (!bar_) return;
        int width = 40;
        int filled = static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * width));
        fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(),
                static_cast<int>(std::lround(value * 100)));
        fflush(stderr);
    }
    void end() {
        std::lock_guard lock(mutex_);
        if (bar_ && !values_.empty()) fprintf(stderr, "\n");
    }
    std::vector<double> values() {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    bool bar_;
    std::vector<double> values_;
};

bool parseArgs(int argc, char** argv, Options& o) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        if (a == "--json") {
            o.json = true;
        } else if (a == "--log") {
            o.log = true;
        } else if (a == "--service") {
            if (!next(o.service)) return false;
        } else if (a == "--connect") {
            if (!next(o.connect)) return false;
        } else if (a == "--map") {
            std::string spec;
            if (!next(spec)) return false;
            size_t eq = spec.find('=');
            if (eq == std::string::npos || eq == 0) return false;
            plat::Array olds;
            std::string rest = spec.substr(eq + 1);
            for (size_t start = 0; start <= rest.size();) {
                size_t comma = rest.find(',', start);
                std::string id = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!id.empty()) olds.emplace_back(id);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            o.mapping[spec.substr(0, eq)] = std::move(olds);
            o.hasMapping = true;
        } else if (o.command.empty()) {
            o.command = a;
        } else if (o.command == "item" && o.file.empty()) {
            o.file = a;
        } else {
            return false;
        }
    }
    static const std::vector<std::string> commands = {"exists", "defaults", "import", "item", "log-path"};
    if (std::find(commands.begin(), commands.end(), o.command) == commands.end()) return false;
    return o.command != "item" || !o.file.empty();
}

std::string homeDescription() {
    const char* env = getenv("LK_REAL_HOME");
    if (env && *env) return std::string(env) + " (LK_REAL_HOME)";
    return plat::realHomeFolder() + " (your home folder; set LK_REAL_HOME to look elsewhere)";
}

int run(const Options& o, ipc::Connection& connection, Progress& progress, json& out) {
    auto call = [&](const char* selector, const plat::Array& args) -> plat::Array {
        auto reply = connection.sendCallAndWait(selector, args);
        if (!reply) throw std::runtime_error("the service closed the connection without a reply");
        return *reply;
    };
    if (o.log) call(kSetLoggingEnabledSelector, {Value(true)});

    if (o.command == "exists") {
        bool found = call(kLookForCompleteDatabaseSelector, {})[0].boolValue();
        out["found"] = found;
        if (!o.json)
            printf(found ? "An old Lotkeeper 6 store was found below %s.\n"
                         : "No old Lotkeeper 6 store was found below %s.\n",
                   homeDescription().c_str());
        return found ? 0 : 3;
    }
    if (o.command == "defaults") {
        Value defaults = call(kReadDefaultsSelector, {})[0];
        out["defaults"] = toJSON(defaults);
        if (!o.json) printf("%s\n", defaults.description().c_str());
        return 0;
    }
    if (o.command == "log-path") {
        Value path = call(kGetUsedLogFilePathSelector, {})[0];
        out["logPath"] = toJSON(path);
        if (!o.json) printf("%s\n", path.isString() ? path.string()->c_str() : "Logging is off (use --log).");
        return 0;
    }
    if (o.command == "import") {
        plat::Array reply =
            call(kImportCompleteDatabaseSelector, {o.hasMapping ? Value(o.mapping) : Value()});
        progress.end();
        QFError error = ipc::errorFromArgument(reply[2]);
        auto journal = reply[1].objectAs<LKImporterJournal>();
        std::optional<std::string> folder;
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
        if (error.isSet()) {
            if (!o.json) fprintf(stderr, "Import failed: %s\n", error.localizedDescription().c_str());
            return 1;
        }
        if (!folder) {
            if (!o.json) printf("No old Lotkeeper 6 store was found below %s; nothing was imported.\n",
                                homeDescription().c_str());
            return 3;
        }
        return 0;
    }
    // item FILE
    QFError error;
    std::string path = std::filesystem::absolute(o.file).lexically_normal().string();
    auto bookmark = securityScopedBookmarkDataWithError(path, &error);
    if (!bookmark) {
        out["error"] = errorJSON(error);
        if (!o.json) fprintf(stderr, "lk6-import: %s\n", error.localizedDescription().c_str());
        return 1;
    }
    plat::Array reply = call(kImportItemSelector, {Value(*bookmark)});
    error = ipc::errorFromArgument(reply[1]);
    std::optional<std::string> package;
    if (reply[0].isData()) package = URLByResolvingSecurityScopedBookmarkData(*reply[0].data(), &error);
    out["package"] = package ? json(*package) : json(nullptr);
    out["error"] = errorJSON(error);
    if (package && !o.json) printf("Listing package: %s\n", package->c_str());
    if (error.isSet() && !o.json) fprintf(stderr, "Conversion failed: %s\n", error.localizedDescription().c_str());
    return error.isSet() || !package ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    Options o;
    if (!parseArgs(argc, argv, o)) return usage();

    pid_t pid = -1;
    int fd;
    if (!o.connect.empty()) {
        QFError error;
        fd = ipc::connectToPath(o.connect, &error);
        if (fd < 0) fprintf(stderr, "lk6-import: %s\n", error.localizedDescription().c_str());
    } else {
        QFError error;
        fd = ipc::launchWithConnection(serviceBinary(o), {}, &pid, &error);
        if (fd < 0) fprintf(stderr, "lk6-import: cannot start the service: %s\n", error.localizedDescription().c_str());
    }
    if (fd < 0) return 1;

    Progress progress(!o.json && isatty(STDERR_FILENO));
    auto connection = ipc::Connection::adopt(fd, "service");
    connection->setExportedInterface(&Lotkeeper6ImporterCallbackProtocolInterface());
    connection->setRemoteInterface(&Lotkeeper6ImporterProtocolInterface());
    connection->setHandler([&progress](const std::string&, const plat::Array& args, ipc::Connection::ReplyFunction) {
        progress.update(args[0].doubleValue());
    });
    connection->resume();

    json out = {{"command", o.command}};
    int status;
    try {
        status = run(o, *connection, progress, out);
    } catch (const std::exception& e) {
        progress.end();
        out["error"] = {{"domain", "lk6-import"}, {"code", 1}, {"description", e.what()}};
        if (!o.json) fprintf(stderr, "lk6-import: %s\n", e.what());
        status = 1;
    }
    out["progress"] = progress.values();
    if (o.json) printf("%s\n", out.dump(2).c_str());
    connection->close();
    connection->waitUntilClosed();
    if (pid > 0) {
        int ws = 0;
        waitpid(pid, &ws, 0);
        if (WIFSIGNALED(ws) || (WIFEXITED(ws) && WEXITSTATUS(ws) != 0)) {
            if (!o.json) fprintf(stderr, "lk6-import: the service ended abnormally (status %d)\n", ws);
            if (status == 0) status = 1;
        }
    }
    return status;
}
