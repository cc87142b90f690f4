// The eBay messages step: the old messages and alerts that were not deleted become eBay messages of the new store.
// They are filed into no group; a message record stays in the store on its own.
#include "LK6_Sources/LK6EbayMessage.h"
#include "LK6_Sources/LKAuctionDataManager.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "importer/LKAccountIDMappingManager.h"
#include "importer/LKItemValues.h"
#include "importer/LKOldItemGuard.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/organisation/LKEbayMessage.h"
#include "model/organisation/LKTextBlockManager.h"
#include "platform/SystemLog.h"

using imp::setIfDifferent;
using plat::Value;

std::optional<plat::Date> Lotkeeper6Importer::optionalDate(const Value& value) {
    if (const auto* date = value.date()) return *date;
    return std::nullopt;
}

void Lotkeeper6Importer::updateEbayMessage(LKEbayMessage& message, const LK6EbayMessage& old) {
    auto text = [&old](const char* key) { return lk::optionalString(old.valueForKey(key)); };
    setIfDifferent(message, &LKEbayMessage::creationDate, &LKEbayMessage::setCreationDate,
                   optionalDate(old.valueForKey("creationDate")));
    setIfDifferent(message, &LKEbayMessage::ebayMessageID, &LKEbayMessage::setEbayMessageID, text("ebayMessageID"));
    setIfDifferent(message, &LKEbayMessage::externalMessageID, &LKEbayMessage::setExternalMessageID,
                   text("externalMessageID"));
    setIfDifferent(message, &LKEbayMessage::folderName, &LKEbayMessage::setFolderName, text("folderName"));
    setIfDifferent(message, &LKEbayMessage::message, &LKEbayMessage::setMessage, text("message"));
    setIfDifferent(message, &LKEbayMessage::receiver, &LKEbayMessage::setReceiver, text("receiver"));
    setIfDifferent(message, &LKEbayMessage::responseURL, &LKEbayMessage::setResponseURL, text("responseURL"));
    setIfDifferent(message, &LKEbayMessage::sender, &LKEbayMessage::setSender, text("sender"));
    setIfDifferent(message, &LKEbayMessage::subject, &LKEbayMessage::setSubject, text("subject"));
    setIfDifferent(message, &LKEbayMessage::uniqueID, &LKEbayMessage::setUniqueID, text("uniqueID"));
    setIfDifferent(message, &LKEbayMessage::ebayItemID, &LKEbayMessage::setEbayItemID, text("ebayItemID"));
    setIfDifferent(message, &LKEbayMessage::userResponseDate, &LKEbayMessage::setUserResponseDate,
                   optionalDate(old.valueForKey("userResponseDate")));
    // The old version kept no folder ID.
    setIfDifferent(message, &LKEbayMessage::folderID, &LKEbayMessage::setFolderID, 0);
    setIfDifferent(message, &LKEbayMessage::answered, &LKEbayMessage::setAnswered,
                   old.valueForKey("answered").boolValue());
    setIfDifferent(message, &LKEbayMessage::canReply, &LKEbayMessage::setCanReply,
                   old.valueForKey("canReply").boolValue());
    setIfDifferent(message, &LKEbayMessage::isAlert, &LKEbayMessage::setIsAlert,
                   old.valueForKey("isAlert").boolValue());
    setIfDifferent(message, &LKEbayMessage::read, &LKEbayMessage::setRead, old.valueForKey("read").boolValue());
    setIfDifferent(message, &LKEbayMessage::deleted, &LKEbayMessage::setDeleted, old.deletedFlag());
    setIfDifferent(message, &LKEbayMessage::accountID, &LKEbayMessage::setAccountID,
                   LKAccountIDMappingManager::accountIDForLK6AccountID(text("accountID")));
    message.saveRecursively();
}

void Lotkeeper6Importer::importEbayMessagesWithDataManager(const CallbackProxy& proxy) {
    auto context = dataManager_->databaseContext();
    plat::cd::FetchRequest request("EbayMessage");
    request.where("deleted", plat::cd::FetchCondition::Op::IsNilOrZero);
    // Fetched as faults, in the same store order: each row's values are read when its message is converted and let
    // go after it, so that no more than one message's text is in memory at a time rather than every one of them.
    request.fetching({});
    // A failed fetch is announced by the legacy data manager and imports nothing.
    auto messages = auctionDataManager()->executeFetchRequest(request).value_or(LKAuctionDataManager::Objects{});
    const size_t count = messages.size();
    for (size_t i = 0; i < count; ++i) {
        auto row = std::move(messages[i]);
        auto old = std::dynamic_pointer_cast<LK6EbayMessage>(row);
        if (!old) {
            plat::logf("Skipping eBay message of unexpected class %@", row ? row->className() : std::string("nil"));
            continue;
        }
        if (old->valueForKey("sender").isNilOrNull() && old->valueForKey("receiver").isNilOrNull() &&
            old->valueForKey("message").isNilOrNull()) {
            plat::logf("Skipping eBay message %@ without sender, receiver and text",
                       old->valueForKey("ebayMessageID"));
            continue;
        }
        imp::convertOldItem(
            dataManager_->databaseContext().get(), journal_.get(), "eBay Message",
            [&old] { return lk::optionalString(old->valueForKey("subject")); },
            [&](std::shared_ptr<SDBObject>& made) {
                auto message = LKEbayMessage::create(context);
                made = message;
                updateEbayMessage(*message, *old);
            });
        sendStepProgress(proxy, static_cast<double>(i) / count, i == 0 || i + 1 == count);
        // The old row is read anew if ever needed, so thousands of messages do not stay in memory.
        if (auto oldContext = old->managedObjectContext()) oldContext->refreshObject(row);
    }
    context->saveAllDirtyObjects();
    finishStep(5, proxy);
}
