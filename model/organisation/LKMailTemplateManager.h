// LKMailTemplateManager: the mail templates of one store, kept as the members of the outline group
// "mailtemplates-outline-group", completed once per manager with the application's built-in templates, and converted
// from the old version's file of templates (a non-keyed archive of dictionaries with "identifier", "version",
// "title", "subject" and RTF "message").
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

class LKMailTemplate;
class LKOutlineGroup;
class SDBContext;

/// Bound to one store context and used on its thread.
class LKMailTemplateManager {
public:
    /// REQUIRES: a context ("context"). initWithDatabaseContext:
    static std::shared_ptr<LKMailTemplateManager> create(std::shared_ptr<SDBContext> context);

    /// The members of the template group. On the manager's first call, each built-in template whose identifier is
    /// missing from the group, or present only with a lower version, is appended and saved first.
    /// mailTemplatesFromOutlineGroup
    std::vector<std::shared_ptr<LKMailTemplate>> mailTemplatesFromOutlineGroup();
    /// The group "mailtemplates-outline-group", made when missing; null while the database is closed.
    /// outlineGroupForMailTemplates
    std::shared_ptr<LKOutlineGroup> outlineGroupForMailTemplates();
    /// The dictionaries of the bundle resource "BuiltIn.lkMailTemplate", read once per process; nil when the
    /// resource is missing or unreadable. builtInMailTemplates
    static std::optional<std::vector<plat::Value>> builtInMailTemplates();
    /// A new, unsaved template of the context from an old template dictionary. templateFromLegacyTemplate:
    std::shared_ptr<LKMailTemplate> templateFromLegacyTemplate(const plat::Value& legacyTemplate);

    const std::shared_ptr<SDBContext>& databaseContext() const { return databaseContext_; }
    void setDatabaseContext(std::shared_ptr<SDBContext> context) { databaseContext_ = std::move(context); }
    bool didAddBuiltInTemplates() const { return didAddBuiltInTemplates_; }
    void setDidAddBuiltInTemplates(bool v) { didAddBuiltInTemplates_ = v; }

    /// Opens a store at the path, converts the file into it and closes it. convertArchiverFileAtPath:toDBAtPath:
    static void convertArchiverFileAtPathToDBAtPath(const std::string& path, const std::string& dbPath);
    /// Converts the file into the context. convertArchiverFileAtPath:toDatabaseContext:
    static void convertArchiverFileAtPathToDatabaseContext(const std::string& path,
                                                           const std::shared_ptr<SDBContext>& context);
    /// Appends a template for every dictionary of the old file to the group, saving each and then the group;
    /// nothing when no file is there. Templates already in the group stay. loadLK7MailTemplatesFromFile:
    void loadLK7MailTemplatesFromFile(const std::string& path);

    /// The built-in templates used instead of the resource (nil goes back to the resource).
    static void setBuiltInMailTemplatesForTesting(std::optional<std::vector<plat::Value>> templates);

private:
    explicit LKMailTemplateManager(std::shared_ptr<SDBContext> context) : databaseContext_(std::move(context)) {}
    std::shared_ptr<SDBContext> databaseContext_;
    bool didAddBuiltInTemplates_ = false;
};
