// Business policy profiles and their keyed-archive form.
#include "model/listings/LKBusinessPolicyProfile.h"

namespace {

// A value of another kind than a string reads as no text, so one odd entry does not stop the rest
// of the profile from being decoded.
std::optional<std::string> stringFor(plat::KeyedUnarchiver& coder, const std::string& key) {
    auto value = coder.decodeObjectForKey(key);
    return value.isString() ? std::optional<std::string>(*value.string()) : std::nullopt;
}

// Counterpart of stringFor(): a missing text is written as an empty value under its key, not left
// out.
plat::Value valueOf(const std::optional<std::string>& text) { return text ? plat::Value(*text) : plat::Value(); }

}  // namespace

// The keys and kinds must match encodeWithCoder() one for one; a field added to only one of them
// is lost on the way through an archive.
std::shared_ptr<LKBusinessPolicyProfile> LKBusinessPolicyProfile::initWithCoder(plat::KeyedUnarchiver& coder) {
    auto profile = std::make_shared<LKBusinessPolicyProfile>();
    profile->accountID = stringFor(coder, "accountID");
    profile->siteID = static_cast<uint64_t>(coder.decodeIntegerForKey("siteID"));
    profile->profileID = stringFor(coder, "profileID");
    profile->profileType = stringFor(coder, "profileType");
    profile->profileName = stringFor(coder, "profileName");
    profile->shortSummary = stringFor(coder, "shortSummary");
    profile->isDefault = coder.decodeBoolForKey("isDefault");
    return profile;
}

void LKBusinessPolicyProfile::registerWithClassRegistry(plat::KeyedClassRegistry& registry) {
    // This name has to equal the first one archivedClassNames() gives.
    registry.registerClass("LKBusinessPolicyProfile",
                           [](plat::KeyedUnarchiver& coder) { return plat::Value(initWithCoder(coder)); });
}

void LKBusinessPolicyProfile::encodeWithCoder(plat::KeyedArchiver& coder) const {
    coder.encodeObject(valueOf(accountID), "accountID");
    // The cast to signed and the one back in initWithCoder() cancel out, so the site ID keeps its
    // value.
    coder.encodeInteger(static_cast<int64_t>(siteID), "siteID");
    coder.encodeObject(valueOf(profileID), "profileID");
    coder.encodeObject(valueOf(profileType), "profileType");
    coder.encodeObject(valueOf(profileName), "profileName");
    coder.encodeObject(valueOf(shortSummary), "shortSummary");
    coder.encodeBool(isDefault, "isDefault");
}

std::optional<std::vector<std::shared_ptr<LKBusinessPolicyProfile>>> LKBusinessPolicyProfile::profilesFromArchive(
    const plat::Data& archive, QFError* error) {
    auto registry = plat::KeyedClassRegistry::foundationClasses();
    // The class must be on the allow-list before unarchiving starts, since decoding goes only
    // through registered classes.
    registerWithClassRegistry(registry);
    auto root = plat::KeyedUnarchiver::unarchivedRootObject(archive, registry, error);
    // The error pointer went to the unarchiver, so nothing is set here.
    if (!root) return std::nullopt;
    // An archive that reads well but has another root is an error, whereas an empty array gives an
    // empty vector.
    if (!root->isArray()) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 4864, "The business policies archive holds no array."));
        return std::nullopt;
    }
    std::vector<std::shared_ptr<LKBusinessPolicyProfile>> profiles;
    for (const auto& v : *root->array()) {
        // An array of a profile, a string and a profile yields two profiles and no error.
        if (auto profile = v.objectAs<LKBusinessPolicyProfile>()) profiles.push_back(profile);
    }
    return profiles;
}
