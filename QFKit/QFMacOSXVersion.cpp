// System version from /etc/os-release and uname.
#include "QFKit/QFMacOSXVersion.h"

#include <sys/utsname.h>

#include <fstream>
#include <map>

#include "platform/Value.h"

namespace {

// Reads the system's name and version from the key=value lines of /etc/os-release, with
// surrounding quotes removed, and compares versions as number triples. The version check runs from
// that file through systemVersionFromString to a cached triple.
std::map<std::string, std::string> osRelease() {
    std::map<std::string, std::string> fields;
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
        fields[line.substr(0, eq)] = value;
    }
    return fields;
}

}  // namespace

QFSystemVersionTriple QFMacOSXVersion::systemVersionFromString(std::string_view text) {
    QFSystemVersionTriple triple{0, 0, 0};
    size_t start = 0;
    // "10.15" gives {10, 15, 0}, and a fourth piece is never reached. Without a further dot the
    // piece runs to the end of the text and the loop stops.
    for (size_t i = 0; i < 3 && start <= text.size(); ++i) {
        size_t dot = text.find('.', start);
        std::string_view piece = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        triple[i] = plat::Value(piece).int64Value();
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return triple;
}

std::string QFMacOSXVersion::systemVersion() {
    auto fields = osRelease();
    std::string name = fields.count("PRETTY_NAME") ? fields["PRETTY_NAME"] : "Linux";
    struct utsname u {};
    if (uname(&u) == 0) name += std::string(", kernel ") + u.release;
    return name;
}

bool QFMacOSXVersion::systemVersionIsHigherOrEqualToSystemVsion(const QFSystemVersionTriple& v,
                                                                 const QFSystemVersionTriple& r) {
    // The first differing part decides, so 11.0.0 is higher than 10.15.0; equal triples answer
    // true.
    if (v[0] != r[0]) return v[0] > r[0];
    if (v[1] != r[1]) return v[1] > r[1];
    return v[2] >= r[2];
}

QFSystemVersionTriple QFMacOSXVersion::runningSystemVersion() {
    // Initialized once, even with several threads calling. Without a VERSION_ID the triple is {0,
    // 0, 0}, which is below all the fixed versions.
    static const QFSystemVersionTriple running = [] {
        auto fields = osRelease();
        return systemVersionFromString(fields.count("VERSION_ID") ? fields["VERSION_ID"] : "");
    }();
    return running;
}
