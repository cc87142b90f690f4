// eBay messages.
#include "model/organisation/LKEbayMessage.h"

#include "QFKit/NSDate+QFExtensions.h"

// Describes the eBay message record to the object store and computes its two derived values. The
// property table ties each stored name to a getter and, for stored fields, a setter. The combined
// index value and the date text have no setter and are worked out from other fields at each read.
const sdb::ClassInfo& LKEbayMessage::classInfo() {
    using C = LKEbayMessage;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::creationDate, &C::setCreationDate>("creationDate", sdb::kIndexed),
        sdb::prop<&C::accountID, &C::setAccountID>("accountID", sdb::kIndexed),
        sdb::prop<&C::ebayMessageID, &C::setEbayMessageID>("ebayMessageID", sdb::kIndexed),
        sdb::prop<&C::externalMessageID, &C::setExternalMessageID>("externalMessageID"),
        sdb::prop<&C::folderName, &C::setFolderName>("folderName", sdb::kIndexed),
        sdb::prop<&C::folderID, &C::setFolderID>("folderID", sdb::kIndexed),
        sdb::prop<&C::message, &C::setMessage>("message", sdb::kFullText),
        sdb::prop<&C::receiver, &C::setReceiver>("receiver"),
        sdb::prop<&C::responseURL, &C::setResponseURL>("responseURL"),
        sdb::prop<&C::sender, &C::setSender>("sender", sdb::kIndexed),
        sdb::prop<&C::subject, &C::setSubject>("subject", sdb::kIndexed),
        sdb::prop<&C::uniqueID, &C::setUniqueID>("uniqueID"),
        sdb::prop<&C::ebayItemID, &C::setEbayItemID>("ebayItemID", sdb::kIndexed),
        sdb::prop<&C::userResponseDate, &C::setUserResponseDate>("userResponseDate"),
        sdb::prop<&C::answered, &C::setAnswered>("answered", sdb::kIndexed),
        sdb::prop<&C::canReply, &C::setCanReply>("canReply"),
        sdb::prop<&C::deleted, &C::setDeleted>("deleted", sdb::kIndexed),
        sdb::prop<&C::isAlert, &C::setIsAlert>("isAlert"),
        sdb::prop<&C::read, &C::setRead>("read", sdb::kIndexed),
        sdb::prop<&C::accountIDAndMessageIDIndexValue>("accountIDAndMessageIDIndexValue", sdb::kIndexed),
        sdb::prop<&C::creationDateString>("creationDateString"),
    };
    // The combined value has no setter that could refresh its index entry, so both fields it is
    // built from are listed as affecting it. A further field used in that value needs its own
    // entry here.
    static const sdb::ClassInfo info{
        "LKEbayMessage", &Super::classInfo(), kProperties,
        {.autoDelete = false,
         .affects = {{"accountID", {"accountIDAndMessageIDIndexValue"}},
                     {"ebayMessageID", {"accountIDAndMessageIDIndexValue"}}}}};
    return info;
}

std::shared_ptr<LKEbayMessage> LKEbayMessage::create(const std::shared_ptr<SDBContext>& context) {
    // A new message is unanswered, not deleted and unread: the flags' initial values, not set again.
    return Record::create(context);
}

// Joins both IDs into one key, so a single index lookup can match account and message together:
// account "a1" and message "77" give "a1#77". With either ID unset there is no value, so half a
// key is never produced.
std::optional<std::string> LKEbayMessage::accountIDAndMessageIDIndexValue() const {
    if (!accountID_ || !ebayMessageID_) return std::nullopt;
    return *accountID_ + "#" + *ebayMessageID_;
}

std::optional<std::string> LKEbayMessage::creationDateString() const {
    if (!creationDate_) return std::nullopt;
    return shortLocalizedString(*creationDate_);
}
