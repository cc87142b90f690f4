// Mail templates of a store: the group, the built-in templates and the conversion of the old version's file.
#include "model/organisation/LKMailTemplateManager.h"

#include <mutex>

#include "QFLevelDB/Sources/SDBContext.h"
#include "model/organisation/LKMailTemplate.h"
#include "model/organisation/LKOutlineGroup.h"
#include "model/organisation/LKTextBlockManager.h"
#include "platform/Bundle.h"

namespace {

// Guards the override below, which is reached through static methods and so is shared by all
// managers, whatever thread each is used on.
std::mutex gBuiltInMutex;
// Nil means that the bundle resource is used. An empty list is still an override and yields no
// built-in templates.
std::optional<std::vector<plat::Value>> gBuiltInForTesting;

}  // namespace

std::shared_ptr<LKMailTemplateManager> LKMailTemplateManager::create(std::shared_ptr<SDBContext> context) {
    QF_PARAM_ASSERT(context);
    // The constructor is private, so std::make_shared could not reach it; hence the plain new.
    return std::shared_ptr<LKMailTemplateManager>(new LKMailTemplateManager(std::move(context)));
}

std::shared_ptr<LKOutlineGroup> LKMailTemplateManager::outlineGroupForMailTemplates() {
    return lk::outlineGroupWithIdentifierCreatingIfMissing(databaseContext_, kLKMailTemplatesOutlineGroupName);
}

std::optional<std::vector<plat::Value>> LKMailTemplateManager::builtInMailTemplates() {
    {
        // The override is asked on each call, so it also takes effect after the resource has been
        // read. The copy to return is made while the lock is held, and the inner block releases
        // the lock before any file is read.
        std::lock_guard lock(gBuiltInMutex);
        if (gBuiltInForTesting) return gBuiltInForTesting;
    }
    // Initialisation of a local static is thread-safe and runs once, so it needs no lock. A nil
    // result is kept as well: a resource that could not be found is not looked for again in this
    // process.
    static const std::optional<std::vector<plat::Value>> kBuiltIn = []() -> std::optional<std::vector<plat::Value>> {
        auto path = plat::Bundle::mainBundle().pathForResource("BuiltIn", "lkMailTemplate");
        if (!path) return std::nullopt;
        return lk::legacyArchiveDictionariesAtPath(*path);
    }();
    return kBuiltIn;
}

void LKMailTemplateManager::setBuiltInMailTemplatesForTesting(std::optional<std::vector<plat::Value>> templates) {
    std::lock_guard lock(gBuiltInMutex);
    gBuiltInForTesting = std::move(templates);
}

std::shared_ptr<LKMailTemplate> LKMailTemplateManager::templateFromLegacyTemplate(const plat::Value& legacyTemplate) {
    auto mailTemplate = LKMailTemplate::create(databaseContext_);
    mailTemplate->setIdentifier(lk::optionalString(legacyTemplate["identifier"]));
    mailTemplate->setVersion(legacyTemplate["version"].int64Value());
    mailTemplate->setTitle(lk::optionalString(legacyTemplate["title"]));
    mailTemplate->setSubject(lk::optionalString(legacyTemplate["subject"]));
    // The old entry holds RTF data here, so the message goes through a conversion, while the other
    // texts are taken as strings.
    mailTemplate->setMessage(lk::stringFromRTFData(legacyTemplate["message"]));
    return mailTemplate;
}

namespace {

// Keeps the group's order and leaves out children whose target is not a mail template, as the cast
// gives null for them. A null group gives an empty list.
std::vector<std::shared_ptr<LKMailTemplate>> membersOf(const std::shared_ptr<LKOutlineGroup>& group) {
    std::vector<std::shared_ptr<LKMailTemplate>> templates;
    if (!group) return templates;
    for (uint64_t i = 0; i < group->childCount(); ++i) {
        if (auto member = std::dynamic_pointer_cast<LKMailTemplate>(group->childAtIndex(i)->targetObject()))
            templates.push_back(std::move(member));
    }
    return templates;
}

}  // namespace

std::vector<std::shared_ptr<LKMailTemplate>> LKMailTemplateManager::mailTemplatesFromOutlineGroup() {
    auto group = outlineGroupForMailTemplates();
    auto templates = membersOf(group);
    if (didAddBuiltInTemplates_) return templates;
    for (const plat::Value& builtIn : builtInMailTemplates().value_or(std::vector<plat::Value>())) {
        auto identifier = lk::optionalString(builtIn["identifier"]);
        std::shared_ptr<LKMailTemplate> present;
        for (const auto& member : templates) {
            // Two nil identifiers compare equal, so a built-in entry without an identifier matches
            // a member without one.
            if (member->identifier() == identifier) {
                present = member;
                break;
            }
        }
        // An equal version counts as present: with 2 stored, a built-in 2 is skipped and a
        // built-in 3 is added. The stored template is not rewritten in that case, so its texts
        // stay as they are.
        if (present && present->version() >= builtIn["version"].int64Value()) continue;
        auto added = templateFromLegacyTemplate(builtIn);
        if (group) group->addChild(added);
        added->save();
    }
    // Set even when there were no built-in templates, so this manager does not look again. The
    // flag lives in the manager and not in the store: a new manager checks once more, as does this
    // one after setDidAddBuiltInTemplates(false).
    didAddBuiltInTemplates_ = true;
    // Read again because the list above was taken before the additions.
    return membersOf(group);
}

void LKMailTemplateManager::convertArchiverFileAtPathToDBAtPath(const std::string& path, const std::string& dbPath) {
    lk::convertIntoStoreAtPath(dbPath,
                               [&](const auto& context) { convertArchiverFileAtPathToDatabaseContext(path, context); });
}

void LKMailTemplateManager::convertArchiverFileAtPathToDatabaseContext(const std::string& path,
                                                                       const std::shared_ptr<SDBContext>& context) {
    // A temporary manager is enough, since loading needs only its context. Built-in templates are
    // not added on this path; that waits for mailTemplatesFromOutlineGroup.
    create(context)->loadLK7MailTemplatesFromFile(path);
}

void LKMailTemplateManager::loadLK7MailTemplatesFromFile(const std::string& path) {
    // The callback only builds the record from an entry; putting it into the group and saving are
    // left to the helper. Identifiers and versions are not compared here.
    lk::appendLegacyFileToGroup(path, databaseContext_, kLKMailTemplatesOutlineGroupName,
                                [this](const plat::Value& entry) { return templateFromLegacyTemplate(entry); });
}
