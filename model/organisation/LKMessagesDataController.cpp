// The eBay messages section: names and message lookups.
#include "model/organisation/LKMessagesDataController.h"

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "model/listings/LKLocalizedString.h"
#include "model/organisation/LKEbayMessage.h"
#include "platform/QFError.h"
#include "platform/Text.h"

std::string LKMessagesDataController::rootGroupTitle() const {
    // Upper-casing comes after the translation, so the key looked up keeps its mixed case and the
    // translated text is what gets changed.
    return plat::uppercaseString(lk::localizedString("eBay Messages"));
}

std::string LKMessagesDataController::trashGroupTitle() const { return lk::localizedString("Deleted Messages"); }

const sdb::ClassInfo* LKMessagesDataController::classForSearch() const { return &LKEbayMessage::classInfo(); }

// Nil stands both for a missing context and for an account without messages, so a caller cannot
// tell the two apart. unreadMessagesForAccountID returns an empty list in these cases instead.
std::optional<LKMessagesDataController::Messages> LKMessagesDataController::allEbayMessagesForAccountID(
    const std::string& accountID) const {
    auto context = databaseContext();
    if (!context) return std::nullopt;
    auto messages = lk::loadedRecords<LKEbayMessage>(context->fetchObjectsOfClass(
        LKEbayMessage::classInfo(), SDBPredicate::predicateWithFormat("deleted == NO && accountID == %@", accountID)));
    if (messages.empty()) return std::nullopt;
    return messages;
}

// Works from index values instead of fetched messages, so it makes no test of the deleted mark,
// unlike allEbayMessagesForAccountID. The account ID is asserted before the context is looked at,
// so a nil one is rejected even without a context. The set keeps a repeated ID once.
std::set<std::string> LKMessagesDataController::allEbayMessageIDsForAccountID(
    const std::optional<std::string>& inAccountID) const {
    QF_PARAM_ASSERT(inAccountID);
    std::set<std::string> messageIDs;
    auto context = databaseContext();
    if (!context) return messageIDs;
    for (const std::string& value :
         context->allIndexedValuesForClass(LKEbayMessage::classInfo(), "accountIDAndMessageIDIndexValue", *inAccountID)) {
        // The first "#" is the one after the account ID; a message ID may hold further ones.
        const auto separator = value.find('#');
        // With "acc#12#3" the separator is at 3 and the ID becomes "12#3". "acc#" has nothing
        // after the separator (3 + 1 equals its size of 4) and is skipped, as is a value without
        // any "#".
        if (separator == std::string::npos || separator + 1 == value.size()) continue;
        messageIDs.insert(value.substr(separator + 1));
    }
    return messageIDs;
}

std::shared_ptr<LKEbayMessage> LKMessagesDataController::ebayMessageWitheBayMessageID(
    const std::string& messageID) const {
    auto context = databaseContext();
    if (!context) return nullptr;
    // The predicate does not ask for the deleted mark, so a message marked deleted can be returned
    // too.
    return lk::anyLoadedRecord<LKEbayMessage>(context->fetchObjectsOfClass(
        LKEbayMessage::classInfo(), SDBPredicate::predicateWithFormat("ebayMessageID == %@", messageID)));
}

LKMessagesDataController::Messages LKMessagesDataController::unreadMessagesForAccountID(
    const std::optional<std::string>& accountID) const {
    auto context = databaseContext();
    if (!context) return {};
    // This condition applies in every case; the account condition is joined to it by AND only when
    // an account is given. A nil and an empty account ID both mean the messages of all accounts.
    std::vector<SDBPredicatePtr> conditions{SDBPredicate::predicateWithFormat("deleted == NO AND read == 0")};
    if (accountID && !accountID->empty()) {
        conditions.push_back(SDBPredicate::predicateWithFormat("accountID == %@", *accountID));
    }
    return lk::loadedRecords<LKEbayMessage>(context->fetchObjectsOfClass(
        LKEbayMessage::classInfo(), SDBCompoundPredicate::andPredicateWithSubpredicates(std::move(conditions))));
}

std::shared_ptr<LKEbayMessage> LKMessagesDataController::messageWithUUID(const std::string& uuid) const {
    auto context = databaseContext();
    if (uuid.empty() || !context) return nullptr;
    // The cast gives null when no object was found or when it is not a message, so callers need
    // only one null check.
    return std::dynamic_pointer_cast<LKEbayMessage>(context->objectWithUUID(uuid, LKEbayMessage::classInfo()));
}
