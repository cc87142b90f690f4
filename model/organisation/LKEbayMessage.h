// LKEbayMessage: a message of an eBay account's inbox (member message or alert).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "platform/Date.h"

/// One eBay message. Never deleted automatically: it stays in the store when no group refers to it.
class LKEbayMessage : public sdb::Record<LKEbayMessage, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    /// A new message whose answered, deleted and read flags are set (to NO), so that the indexes of these flags
    /// find it. initWithContext:
    static std::shared_ptr<LKEbayMessage> create(const std::shared_ptr<SDBContext>& context);

#define LK_MESSAGE_FIELD(Type, getter, setter)                                                  \
    Type getter() const { return getter##_; }                                                   \
    void setter(Type v) { assign<&LKEbayMessage::setter>(getter##_, std::move(v)); }
    LK_MESSAGE_FIELD(std::optional<plat::Date>, creationDate, setCreationDate)
    LK_MESSAGE_FIELD(std::optional<std::string>, accountID, setAccountID)
    LK_MESSAGE_FIELD(std::optional<std::string>, ebayMessageID, setEbayMessageID)
    LK_MESSAGE_FIELD(std::optional<std::string>, externalMessageID, setExternalMessageID)
    LK_MESSAGE_FIELD(std::optional<std::string>, folderName, setFolderName)
    LK_MESSAGE_FIELD(int64_t, folderID, setFolderID)
    LK_MESSAGE_FIELD(std::optional<std::string>, message, setMessage)
    LK_MESSAGE_FIELD(std::optional<std::string>, receiver, setReceiver)
    LK_MESSAGE_FIELD(std::optional<std::string>, responseURL, setResponseURL)
    LK_MESSAGE_FIELD(std::optional<std::string>, sender, setSender)
    LK_MESSAGE_FIELD(std::optional<std::string>, subject, setSubject)
    LK_MESSAGE_FIELD(std::optional<std::string>, uniqueID, setUniqueID)
    LK_MESSAGE_FIELD(std::optional<std::string>, ebayItemID, setEbayItemID)
    LK_MESSAGE_FIELD(std::optional<plat::Date>, userResponseDate, setUserResponseDate)
    LK_MESSAGE_FIELD(bool, answered, setAnswered)
    LK_MESSAGE_FIELD(bool, canReply, setCanReply)
    LK_MESSAGE_FIELD(bool, deleted, setDeleted)
    LK_MESSAGE_FIELD(bool, isAlert, setIsAlert)
    LK_MESSAGE_FIELD(bool, read, setRead)
#undef LK_MESSAGE_FIELD

    /// accountID + "#" + ebayMessageID when both are set, else nil; indexed. accountIDAndMessageIDIndexValue
    std::optional<std::string> accountIDAndMessageIDIndexValue() const;
    /// The creation date in the short date and time styles of the user's locale; nil without one.
    /// creationDateString
    std::optional<std::string> creationDateString() const;

private:
    std::optional<plat::Date> creationDate_, userResponseDate_;
    std::optional<std::string> accountID_, ebayMessageID_, externalMessageID_, folderName_, message_, receiver_,
        responseURL_, sender_, subject_, uniqueID_, ebayItemID_;
    int64_t folderID_ = 0;
    bool answered_ = false, canReply_ = false, deleted_ = false, isAlert_ = false, read_ = false;
};
