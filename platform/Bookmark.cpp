// Bookmark data on binary property lists.
#include "platform/Bookmark.h"

#include <limits.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/PropertyList.h"

namespace plat {

namespace {

// Turns the path of an existing file into a small binary property list, and such a list back into
// the path. Both directions share normalised(): the maker stores its result, and the resolver
// accepts only a path which that function leaves unchanged. Both also ask stat before they
// succeed, so a bookmark is neither made nor resolved while nothing exists at the path.
constexpr int64_t kBookmarkVersion = 1;

QFError cocoaError(int64_t code, const std::string& description) {
    return QFError("NSCocoaErrorDomain", code, description);
}

// Works on the text alone, so symbolic links are not resolved: "/a/./b//../c/" becomes "/a/c/",
// and the loop then takes off the last slash. The size test keeps the root "/" from becoming
// empty.
std::string normalised(const std::string& path) {
    std::string n = std::filesystem::path(path).lexically_normal().string();
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    return n;
}

}  // namespace

std::optional<Data> bookmarkDataForPath(const std::string& path, QFError* error) {
    // stat gets a C string, which would end at an embedded NUL, so the path checked would differ
    // from the one stored.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        QFSetError(error, cocoaError(262, "The file URL is not absolute: " + path));
        return std::nullopt;
    }
    std::string target = normalised(path);
    struct stat st {};
    if (stat(target.c_str(), &st) != 0) {
        QFSetError(error, cocoaError(260, "The file \"" + target + "\" couldn't be opened because there is no such file."));
        return std::nullopt;
    }
    Dictionary d{{"bookmarkVersion", Value(Number::fromInt64(kBookmarkVersion))},
                 {"path", target},
                 {"device", Value(Number::fromUInt64(st.st_dev))},
                 {"inode", Value(Number::fromUInt64(st.st_ino))}};
    return dataFromPropertyList(Value(std::move(d)), PropertyListFormat::Binary, error);
}

std::optional<std::string> pathByResolvingBookmarkData(const Data& bookmark, QFError* error) {
    auto malformed = [&](const std::string& why) {
        QFSetError(error, cocoaError(259, "The bookmark data isn't in the correct format: " + why));
        return std::nullopt;
    };
    // The size limit comes before any parsing, so it also bounds the work spent on foreign data.
    if (bookmark.empty() || bookmark.size() > kMaxBookmarkBytes) return malformed("empty or too large");
    static const char kMagic[] = "bplist00";
    // propertyListFromData is told no format here, so this test is what holds the input to the
    // binary one. The length test must come first because std::equal reads eight bytes.
    if (bookmark.size() < 8 || !std::equal(kMagic, kMagic + 8, bookmark.begin())) return malformed("no bookmark");
    auto plist = propertyListFromData(bookmark);
    if (!plist || !plist->dictionary()) return malformed("no bookmark");
    const Value& version = (*plist)["bookmarkVersion"];
    // A real number 1.0 is refused too, although its integer value would match.
    if (!version.number() || version.number()->isFloatingPoint() || version.int64Value() != kBookmarkVersion)
        return malformed("unknown version");
    const std::string* path = (*plist)["path"].string();
    // PATH_MAX counts the ending NUL, hence >=. Comparing with the normalised form refuses
    // "/a/../b", which would become "/b".
    if (!path || path->empty() || path->front() != '/' || path->size() >= PATH_MAX ||
        path->find('\0') != std::string::npos || normalised(*path) != *path)
        return malformed("bad path");
    struct stat st {};
    if (stat(path->c_str(), &st) != 0) {
        QFSetError(error, cocoaError(4, "The file \"" + *path + "\" doesn't exist."));
        return std::nullopt;
    }
    return *path;
}

}  // namespace plat
