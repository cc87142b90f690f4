// LKTextBlockManager: the text blocks of one store, kept as the members of the outline group
// "textblocks-outline-group", looked up by their macro names, and converted from the old version's file of text
// blocks (a non-keyed archive of dictionaries with "name" and RTF "message").
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"

class LKOutlineGroup;
class LKTextBlock;
class SDBContext;
class SDBObject;

namespace lk {

/// The outline group with the identifier: an existing one, or a new one made, given the identifier and saved.
/// Null when the context's database is closed.
std::shared_ptr<LKOutlineGroup> outlineGroupWithIdentifierCreatingIfMissing(const std::shared_ptr<SDBContext>& context,
                                                                            const std::string& identifier);
/// The dictionaries of an old non-keyed archive whose root is an array, as values; other root entries are left out.
/// Empty, with a log line naming the path, when the file cannot be read or decoded or its root is no array.
std::vector<plat::Value> legacyArchiveDictionariesAtPath(const std::string& path);
/// Appends a record made by `make` from each dictionary of the old file to the group with the identifier (made when
/// missing), saving each record and then the group. Nothing at all when no file is at the path.
void appendLegacyFileToGroup(const std::string& path, const std::shared_ptr<SDBContext>& context,
                             const std::string& identifier,
                             const std::function<std::shared_ptr<SDBObject>(const plat::Value&)>& make);
/// Opens a store at the path, runs `convert` on it and closes it; a store that cannot be opened is logged.
void convertIntoStoreAtPath(const std::string& dbPath,
                            const std::function<void(const std::shared_ptr<SDBContext>&)>& convert);
/// The string of a value; nil for any other value.
std::optional<std::string> optionalString(const plat::Value& value);
/// The plain text of RTF data; nil for a value that is no RTF data. stringFromRTFData:
std::optional<std::string> stringFromRTFData(const plat::Value& rtf);

}  // namespace lk

/// Bound to one store context and used on its thread.
class LKTextBlockManager {
public:
    /// REQUIRES: a context ("context"). initWithDatabaseContext:
    static std::shared_ptr<LKTextBlockManager> create(std::shared_ptr<SDBContext> context);

    /// The members of the text-block group, in order. textBlocksFromOutlineGroup
    std::vector<std::shared_ptr<LKTextBlock>> textBlocksFromOutlineGroup();
    /// The macro names of every text block, in member order. availableMacroNames
    std::vector<std::string> availableMacroNames();
    /// Any key can be asked for. respondsToSelector:
    bool respondsToSelector(std::string_view) const { return true; }
    /// The message of the first text block answering to the macro name; otherwise the localized text
    /// "Unknown text snippet". valueForKey:
    std::string valueForKey(std::string_view key);
    /// The group "textblocks-outline-group", made when missing; null while the database is closed.
    /// outlineGroupForTextBlocks
    std::shared_ptr<LKOutlineGroup> outlineGroupForTextBlocks();

    const std::shared_ptr<SDBContext>& databaseContext() const { return databaseContext_; }
    void setDatabaseContext(std::shared_ptr<SDBContext> context) { databaseContext_ = std::move(context); }

    /// Opens a store at the path, converts the file into it and closes it. convertArchiverFileAtPath:toDBAtPath:
    static void convertArchiverFileAtPathToDBAtPath(const std::string& path, const std::string& dbPath);
    /// Converts the file into the context. convertArchiverFileAtPath:toDatabaseContext:
    static void convertArchiverFileAtPathToDatabaseContext(const std::string& path,
                                                           const std::shared_ptr<SDBContext>& context);
    /// Appends a text block for every dictionary of the old file to the group, saving each and then the group;
    /// nothing when no file is there. Blocks already in the group stay. loadLK7TextBlocksFromFile:
    void loadLK7TextBlocksFromFile(const std::string& path);

private:
    explicit LKTextBlockManager(std::shared_ptr<SDBContext> context) : databaseContext_(std::move(context)) {}
    std::shared_ptr<SDBContext> databaseContext_;
};
