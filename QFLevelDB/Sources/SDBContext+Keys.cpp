// Storage keys, encoded references, reference-count keys and uuids: pure functions of their arguments.
#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/Referable.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/StoredKeys.h"
#include "platform/Format.h"
#include "platform/Uuid.h"

namespace {

using sdb::kObjectKeyPrefix;
// Goes straight before a storage key with no separator, so the key's own leading slash follows it:
// "@@sdb-encode/obj/Note/42".
constexpr std::string_view kEncodedMarker = "@@sdb-encode";
constexpr std::string_view kRefCountPrefix = "/refCount/";

void requireParameter(bool ok, const char* name) {
    if (!ok) qf::raiseInconsistency(plat::format("Invalid parameter not satisfying: %@", name));
}

}  // namespace

std::string SDBContext::UUID() { return plat::newUUIDString(); }

// Neither part may contain "/": the functions that take a key apart split at slashes, so a class
// "A/B" would be read back as "A". An empty part raises before anything is built.
std::string SDBContext::storageKeyForClassName(std::string_view className, std::string_view uuid) {
    requireParameter(!className.empty(), "inClassName");
    requireParameter(!uuid.empty(), "inUUID");
    std::string key;
    key.reserve(kObjectKeyPrefix.size() + className.size() + 1 + uuid.size());
    key.append(kObjectKeyPrefix).append(className).append("/").append(uuid);
    return key;
}

std::string SDBContext::storageKeyForObject(const sdb::Referable& object) { return object.storageKey(); }

std::string SDBContext::uuidFromStorageKey(std::string_view storageKey) {
    return std::string(uuidViewOfStorageKey(storageKey));
}

// The result points into the argument's characters, so it is valid only as long as they are.
// Trailing slashes are dropped first: "/obj/Note/42//" gives "42". A text without a slash comes
// back whole, an empty one empty.
std::string_view SDBContext::uuidViewOfStorageKey(std::string_view storageKey) {
    while (storageKey.size() > 1 && storageKey.back() == '/') storageKey.remove_suffix(1);
    const size_t slash = storageKey.rfind('/');
    // A key of slashes alone comes down to "/".
    if (slash == std::string_view::npos || storageKey.size() == 1) return storageKey;
    return storageKey.substr(slash + 1);
}

const sdb::ClassInfo* SDBContext::classInfoForStorageKey(std::string_view storageKey) {
    // The usual "/obj/<class>/<uuid>" is read in place (proxies are made by the thousand in fetches); anything else
    // takes the general path parse.
    const size_t end = storageKey.starts_with(kObjectKeyPrefix) ? storageKey.find('/', kObjectKeyPrefix.size())
                                                                : std::string_view::npos;
    // An empty class name ("/obj//42", where end equals the prefix length) or a missing second
    // slash ("/obj/Note") falls through to the general parse, which finds "42" and "Note" here.
    if (end != std::string_view::npos && end > kObjectKeyPrefix.size()) {
        return sdb::ClassRegistry::shared().classInfoNamed(
            storageKey.substr(kObjectKeyPrefix.size(), end - kObjectKeyPrefix.size()));
    }
    if (auto name = classNameFromStorageKey(storageKey)) return sdb::ClassRegistry::shared().classInfoNamed(*name);
    return nullptr;
}

// In "/obj/Note/42" the root counts as component 0, "obj" as 1 and "Note" as 2. Without the
// leading slash the count starts one lower, so "obj/Note/42" answers "42". Fewer components give
// nullopt.
std::optional<std::string> SDBContext::classNameFromStorageKey(std::string_view storageKey) {
    // Path components: "/" for an absolute path, then the texts between slashes (empty ones dropped); the class is
    // component 2.
    size_t index = (!storageKey.empty() && storageKey.front() == '/') ? 1 : 0;
    size_t i = 0;
    while (i < storageKey.size()) {
        size_t j = storageKey.find('/', i);
        if (j == std::string_view::npos) j = storageKey.size();
        if (j > i) {
            if (index == 2) return std::string(storageKey.substr(i, j - i));
            ++index;
        }
        i = j + 1;
    }
    return std::nullopt;
}

bool SDBContext::stringIsStorageKey(std::string_view text) { return text.starts_with(kObjectKeyPrefix); }

std::string SDBContext::encodedKeyForStorageKey(std::string_view storageKey) {
    std::string s(kEncodedMarker);
    s.append(storageKey);
    return s;
}

bool SDBContext::stringIsEncodedStorageKey(std::string_view text) { return text.starts_with(kEncodedMarker); }

// The marker is cut off by length, not compared: callers first ask stringIsEncodedStorageKey.
std::string SDBContext::storageKeyFromEncodedKey(std::string_view encodedKey) {
    // A shorter text must not reach substr, which throws when the start lies past the end.
    return encodedKey.size() <= kEncodedMarker.size() ? std::string()
                                                      : std::string(encodedKey.substr(kEncodedMarker.size()));
}

// The class is left out: "/obj/Note/42" gives "/refCount/42", so a count is found by uuid alone.
std::string SDBContext::refCountKeyStringForStorageKey(std::string_view storageKey) {
    requireParameter(!storageKey.empty(), "inStorageKey");
    std::string s(kRefCountPrefix);
    s += uuidFromStorageKey(storageKey);
    return s;
}
