// LKMailTemplate: an e-mail template of the model, a member of the mail-template outline group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKOutlineItemProtocol.h"

/// The identifier of the outline group holding the mail templates. kLKMailTemplatesOutlineGroupName
inline constexpr const char* kLKMailTemplatesOutlineGroupName = "mailtemplates-outline-group";

/// A mail template; built-in templates are matched by identifier. A sync container, deleted automatically once its
/// group no longer lists it.
class LKMailTemplate : public sdb::Record<LKMailTemplate, SDBObject>, public LKOutlineItemProtocol {
public:
    static const sdb::ClassInfo& classInfo();

    std::optional<std::string> identifier() const { return identifier_; }
    // The setters go through assign and pass themselves as its template argument instead of
    // writing the field. A setter copied for a new property must name itself there, not the one it
    // was copied from.
    void setIdentifier(std::optional<std::string> v) { assign<&LKMailTemplate::setIdentifier>(identifier_, std::move(v)); }
    int64_t version() const { return version_; }
    // The number that mailTemplatesFromOutlineGroup compares with a built-in template's version to
    // decide whether the built-in one is added.
    void setVersion(int64_t v) { assign<&LKMailTemplate::setVersion>(version_, v); }
    std::optional<std::string> title() const override { return title_; }
    void setTitle(std::optional<std::string> v) { assign<&LKMailTemplate::setTitle>(title_, std::move(v)); }
    std::optional<std::string> subject() const { return subject_; }
    void setSubject(std::optional<std::string> v) { assign<&LKMailTemplate::setSubject>(subject_, std::move(v)); }
    std::optional<std::string> message() const { return message_; }
    void setMessage(std::optional<std::string> v) { assign<&LKMailTemplate::setMessage>(message_, std::move(v)); }
    std::optional<std::string> parentGroupUUID() const override { return parentGroupUUID_; }
    void setParentGroupUUID(std::optional<std::string> v) override {
        assign<&LKMailTemplate::setParentGroupUUID>(parentGroupUUID_, std::move(v));
    }

    // The SDBObject:: qualification here and in uuid() is needed: an unqualified call would
    // resolve to this override and recurse without end.
    const std::string& storageKey() const override { return SDBObject::storageKey(); }
    std::string uuid() const override { return SDBObject::uuid(); }
    // Goes with the nil itemCountString below; showing a count would mean changing both.
    bool displayItemCount() const override { return false; }
    std::optional<std::string> itemCountString() const override { return std::nullopt; }
    // The value holds an image name as text, not a picture. The two state images below are empty
    // values.
    plat::Value outlineViewImage() const override { return plat::Value(std::string("OV_MailTemplateTemplate")); }
    plat::Value outlineViewStateImage() const override { return {}; }
    plat::Value secondaryOutlineViewStateImage() const override { return {}; }
    bool titleLabelEditable() const override { return true; }

private:
    // The texts are nil until set, which stays distinct from an empty string. The version starts
    // at 0, so a template that never got one ranks below a built-in template of version 1.
    std::optional<std::string> identifier_, title_, subject_, message_, parentGroupUUID_;
    int64_t version_ = 0;
};
