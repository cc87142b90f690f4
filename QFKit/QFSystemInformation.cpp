// System information from /proc and /sys.
#include "QFKit/QFSystemInformation.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

// Reads facts about the machine and its processes from files and links under /proc, /sys and /etc.
// The small readers return nil when an entry is missing or unreadable, and their callers then try
// another source, skip the process or answer with a default. Nothing is cached, so each call sees
// the current state. parsedArguments() works on the list it is given, such as that of
// processArguments().
std::optional<std::string> firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    auto first = line.find_first_not_of(" \t\r\n");
    // A blank line gives an empty string, not nil; the check also keeps the length computed below
    // valid.
    if (first == std::string::npos) return std::string();
    line = line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
    return line;
}

std::optional<std::string> executableOf(const std::string& pid) {
    char buf[PATH_MAX];
    ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), buf, sizeof buf - 1);
    // readlink writes no terminating zero, so the count sets the length. It fails when the process
    // has ended or its link may not be read.
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

template <class Visit>
void forEachProcess(Visit visit) {
    DIR* dir = opendir("/proc");
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // /proc also holds entries such as "self" and "meminfo"; process directories have purely
        // decimal names.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        visit(name);
    }
    closedir(dir);
}

}  // namespace

std::optional<std::string> QFCopySerial() {
    for (const char* path : {"/sys/class/dmi/id/product_serial", "/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        auto line = firstLine(path);
        // Filler values count as unset: a product_serial of "None" moves on to /etc/machine-id.
        if (line && !line->empty() && *line != "0" && *line != "None" && *line != "Not Specified") return line;
    }
    return std::nullopt;
}

plat::Data QFCopyMacAddress() {
    plat::Data address(6, 0);
    std::ifstream routes("/proc/net/route");
    std::string line, interface;
    std::getline(routes, line);  // header
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination;
        // The destination is in hexadecimal; all zeros is the default route, and the first such
        // line wins.
        if (fields >> name >> destination && destination == "00000000") {
            interface = name;
            break;
        }
    }
    if (interface.empty() || interface.find('/') != std::string::npos) return address;
    auto text = firstLine("/sys/class/net/" + interface + "/address");
    unsigned b[6];
    // Bytes are copied just when all six parse, so any other text leaves the zeros:
    // "02:00:00:00:00:0a" gives 2, 0, 0, 0, 0, 10.
    if (text && sscanf(text->c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6)
        for (int i = 0; i < 6; ++i) address[i] = static_cast<uint8_t>(b[i]);
    return address;
}

plat::Array launchedBSDProcessInformations() {
    plat::Array processes;
    forEachProcess([&](const std::string& pid) {
        // A process may end between the listing and this read; it is then left out.
        if (auto comm = firstLine("/proc/" + pid + "/comm"))
            processes.push_back(plat::Value(plat::Dictionary{{"name", *comm}, {"id", pid}}));
    });
    return processes;
}

bool amIAlreadyRunning() {
    auto self = executableOf("self");
    if (!self) return false;
    std::string ownPid = std::to_string(getpid());
    bool found = false;
    forEachProcess([&](const std::string& pid) {
        if (!found && pid != ownPid && executableOf(pid) == self) found = true;
    });
    return found;
}

plat::Dictionary parsedArguments(const std::vector<std::string>& arguments) {
    plat::Dictionary options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a.empty() || a[0] != '-') continue;
        // For "-a", "1", "-b", "-5" this gives "-a" the value "1", while "-b" and "-5" each map to
        // null. An empty argument counts as a value.
        if (i + 1 < arguments.size() && (arguments[i + 1].empty() || arguments[i + 1][0] != '-'))
            options[a] = plat::Value(arguments[++i]);
        else
            options[a] = plat::Value::null();
    }
    return options;
}

std::vector<std::string> processArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    // Each argument ends with a zero byte, so empty arguments are kept and no extra one appears at
    // the end.
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
}
