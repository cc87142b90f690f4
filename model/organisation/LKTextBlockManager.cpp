// Text blocks of a store: the group, macro-name lookup and the conversion of the old version's file.
#include "model/organisation/LKTextBlockManager.h"

#include <filesystem>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "model/listings/LKLocalizedString.h"
#include "model/organisation/LKOutlineGroup.h"
#include "model/organisation/LKTextBlock.h"
#include "platform/AttributedString.h"
#include "platform/PropertyList.h"
#include "platform/SystemLog.h"
#include "platform/TypedStream.h"

namespace {
/// Old files of text blocks or templates are small; anything larger is not read.
constexpr size_t kMaxLegacyFileBytes = 64u * 1024 * 1024;
}  // namespace

namespace lk {

// Looks for a saved group before making one, so repeated calls with one identifier share a group.
// If several match, the first whose target really is an LKOutlineGroup wins.
std::shared_ptr<LKOutlineGroup> outlineGroupWithIdentifierCreatingIfMissing(const std::shared_ptr<SDBContext>& context,
                                                                            const std::string& identifier) {
    if (!context || context->databaseClosed()) return nullptr;
    auto predicate = SDBPredicate::predicateWithFormat("identifier == %@", identifier);
    for (const auto& proxy : context->fetchObjectsOfClass(LKOutlineGroup::classInfo(), predicate)) {
        if (auto group = std::dynamic_pointer_cast<LKOutlineGroup>(proxy->targetObject())) return group;
    }
    auto group = LKOutlineGroup::create(context);
    group->setIdentifier(identifier);
    // Saved at once, so even a caller that only wants to read can write a new group to the store.
    group->save();
    return group;
}

std::vector<plat::Value> legacyArchiveDictionariesAtPath(const std::string& path) {
    QFError error;
    auto bytes = plat::readFile(path, kMaxLegacyFileBytes, &error);
    std::optional<plat::Value> root;
    // Decoding runs only when bytes were read, so root stays empty after either failure and the
    // single test below covers both, as well as a root of the wrong type.
    if (bytes) root = plat::TypedStreamReader::readRootObject(*bytes, &error);
    if (!root || !root->isArray()) {
        // A root that decoded but is no array leaves the error unset, hence the substitute text.
        plat::logf("Could not read the archive at %@: %@", path,
                   error.isSet() ? error.text() : std::string("its root is no array"));
        return {};
    }
    std::vector<plat::Value> dictionaries;
    for (const plat::Value& entry : *root->array()) {
        if (entry.isDictionary()) dictionaries.push_back(entry);
    }
    return dictionaries;
}

void appendLegacyFileToGroup(const std::string& path, const std::shared_ptr<SDBContext>& context,
                             const std::string& identifier,
                             const std::function<std::shared_ptr<SDBObject>(const plat::Value&)>& make) {
    std::error_code ec;
    // The error_code overload reports a failed check as false instead of throwing, so such a path
    // is treated like a missing file: no log line and no group.
    if (!std::filesystem::exists(path, ec)) return;
    auto entries = legacyArchiveDictionariesAtPath(path);
    // Fetched even when the file gave no entries, so an existing but unreadable file still leaves
    // an empty group in the store.
    auto group = outlineGroupWithIdentifierCreatingIfMissing(context, identifier);
    for (const plat::Value& entry : entries) {
        auto record = make(entry);
        if (group) group->addChild(record);
        record->save();
    }
    // One save after the loop covers the members added in it: three entries mean three record
    // saves and one group save here.
    if (group) group->save();
}

void convertIntoStoreAtPath(const std::string& dbPath,
                            const std::function<void(const std::shared_ptr<SDBContext>&)>& convert) {
    auto context = SDBContext::create(dbPath);
    if (!context) {
        plat::logf("Could not open the store at %@", dbPath);
        return;
    }
    // The database is closed as soon as this returns, so `convert` must finish its work before
    // returning and not keep the context for later use.
    convert(context);
    context->closeDatabase();
}

std::optional<std::string> optionalString(const plat::Value& value) {
    // An empty string is still a string and comes back as such, distinct from nil.
    if (const std::string* text = value.string()) return *text;
    return std::nullopt;
}

std::optional<std::string> stringFromRTFData(const plat::Value& rtf) {
    if (!rtf.isData()) return std::nullopt;
    auto text = plat::AttributedString::fromRTF(*rtf.data());
    if (!text) return std::nullopt;
    // Only the characters are kept; fonts and other attributes of the RTF are dropped.
    return text->string();
}

}  // namespace lk

std::shared_ptr<LKTextBlockManager> LKTextBlockManager::create(std::shared_ptr<SDBContext> context) {
    QF_PARAM_ASSERT(context);
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<LKTextBlockManager>(new LKTextBlockManager(std::move(context)));
}

std::shared_ptr<LKOutlineGroup> LKTextBlockManager::outlineGroupForTextBlocks() {
    return lk::outlineGroupWithIdentifierCreatingIfMissing(databaseContext_, kLKTextBlocksOutlineGroupName);
}

// Reads the group anew on each call, so changes to its members show at once. The group is made if
// missing, and a closed database gives an empty list.
std::vector<std::shared_ptr<LKTextBlock>> LKTextBlockManager::textBlocksFromOutlineGroup() {
    std::vector<std::shared_ptr<LKTextBlock>> blocks;
    auto group = outlineGroupForTextBlocks();
    if (!group) return blocks;
    for (uint64_t i = 0; i < group->childCount(); ++i) {
        // Members of another class are skipped, so the result can be shorter than childCount() and
        // its positions need not match the group's.
        if (auto block = std::dynamic_pointer_cast<LKTextBlock>(group->childAtIndex(i)->targetObject()))
            blocks.push_back(std::move(block));
    }
    return blocks;
}

std::vector<std::string> LKTextBlockManager::availableMacroNames() {
    std::vector<std::string> names;
    for (const auto& block : textBlocksFromOutlineGroup()) {
        // Duplicates are kept: two named blocks and one without a name give four entries, even if
        // some are equal.
        for (std::string& name : block->macroNames()) names.push_back(std::move(name));
    }
    return names;
}

// Searches in member order and compares exactly, so a block named "Best Regards" answers to
// "Best_Regards" and "best_regards" but not to "BEST_REGARDS". When two blocks share a macro name,
// the earlier one hides the later.
std::string LKTextBlockManager::valueForKey(std::string_view key) {
    for (const auto& block : textBlocksFromOutlineGroup()) {
        for (const std::string& name : block->macroNames()) {
            // A matching block without a message gives empty text and ends the search; the
            // "unknown" text is kept for keys that match no block.
            if (name == key) return block->message().value_or("");
        }
    }
    return lk::localizedString("Unknown text snippet");
}

void LKTextBlockManager::convertArchiverFileAtPathToDBAtPath(const std::string& path, const std::string& dbPath) {
    lk::convertIntoStoreAtPath(dbPath,
                               [&](const auto& context) { convertArchiverFileAtPathToDatabaseContext(path, context); });
}

void LKTextBlockManager::convertArchiverFileAtPathToDatabaseContext(const std::string& path,
                                                                    const std::shared_ptr<SDBContext>& context) {
    // The temporary manager lives until the end of this statement, which is long enough because
    // the load calls its lambda before returning.
    create(context)->loadLK7TextBlocksFromFile(path);
}

// Nothing is matched against existing blocks, so loading the same file twice appends its blocks
// twice.
void LKTextBlockManager::loadLK7TextBlocksFromFile(const std::string& path) {
    lk::appendLegacyFileToGroup(path, databaseContext_, kLKTextBlocksOutlineGroupName,
                                [this](const plat::Value& entry) {
                                    auto block = LKTextBlock::create(databaseContext_);
                                    // An entry whose name is no string still becomes a block, but
                                    // one without macro names, so valueForKey() can't find it.
                                    block->setName(lk::optionalString(entry["name"]));
                                    block->setMessage(lk::stringFromRTFData(entry["message"]));
                                    return block;
                                });
}
