// eBay messages of the previous version.
#include "LK6_Sources/LK6EbayMessage.h"

#include <atomic>

using plat::Value;

namespace {
// Rebuilds message rows from a keyed archive and answers reads about them from their stored
// values. Reads by key enter through valueForKey, which computes "deletedFlag" and "item" and
// leaves other keys to the base class. The methods themselves read through stored(), which goes
// straight to the managed object and so never re-enters that override. The file version is one
// value for the whole process, not one per message.
std::atomic<int64_t> lastFileVersion{0};
}

std::shared_ptr<plat::cd::ManagedObject> LK6EbayMessage::item() {
    if (auto linked = stored("item").objectAs<plat::cd::ManagedObject>()) return linked;
    std::string itemID = stored("ebayItemID").stringValue();
    if (itemID.empty()) return nullptr;
    auto auction = lk6::auctionWithEbayItemID(*this, itemID);
    // With the link stored, the next call returns at the top without a lookup. A miss stores
    // nothing, so a later call tries again.
    if (auction) setValue("item", Value(auction));
    return auction;
}

std::optional<std::string> LK6EbayMessage::answeredStateIndicatorImageName() const {
    return stored("answered").boolValue() ? std::optional<std::string>("EbayMessageAnswered") : std::nullopt;
}

std::optional<std::string> LK6EbayMessage::readStateIndicatorImageName() const {
    return stored("read").boolValue() ? std::nullopt : std::optional<std::string>("unreadMessage");
}

std::optional<std::string> LK6EbayMessage::alertStateIndicatorImageName() const {
    return stored("isAlert").boolValue() ? std::optional<std::string>("alertMessage") : std::nullopt;
}

Value LK6EbayMessage::valueForKey(std::string_view key) const {
    if (key == "deletedFlag") return Value(deletedFlag());
    // item() may store the link it finds, so even this const read can change the row.
    if (key == "item") return Value(const_cast<LK6EbayMessage*>(this)->item());
    return LKManagedObject::valueForKey(key);
}

int64_t LK6EbayMessage::fileVersion() { return lastFileVersion.load(); }

Value LK6EbayMessage::initWithCoder(plat::KeyedUnarchiver& coder) {
    auto m = lk6::insertForCoding<LK6EbayMessage>(coder, "EbayMessage", "missing managedObjectcontext for LK6EbayMessage");
    if (!m) return {};
    for (const char* key : {"uniqueID", "subject", "message", "folderName", "responseURL", "sender", "receiver",
                            "creationDate"}) {
        m->setValue(key, coder.decodeObjectForKey(key));
    }
    for (const char* key : {"read", "isAlert", "answered"}) m->setValue(key, Value(coder.decodeBoolForKey(key)));
    m->setValue("ebayMessageID", coder.decodeObjectForKey("ebayMessageID"));
    // The fallback reads the "responseURL" set by the first loop, so that loop must run before
    // this line.
    bool canReply = coder.containsValueForKey("canReply") ? coder.decodeBoolForKey("canReply")
                                                          : !m->stored("responseURL").stringValue().empty();
    m->setValue("canReply", Value(canReply));
    for (const char* key : {"accountID", "ebayItemID", "externalMessageID"}) {
        m->setValue(key, coder.decodeObjectForKey(key));
    }
    lastFileVersion = coder.decodeIntegerForKey("fileVersion");
    return Value(m);
}
