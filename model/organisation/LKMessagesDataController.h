// LKMessagesDataController: the section data controller of the eBay messages, with the lookups of the host's message
// screens.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/organisation/LKSectionDataController.h"

class LKEbayMessage;

/// The eBay messages section: identifier "ebayMessages", searched over LKEbayMessage. No state of its own.
class LKMessagesDataController : public LKSectionDataController {
public:
    using Messages = std::vector<std::shared_ptr<LKEbayMessage>>;

    /// initWithDataManager:
    static std::shared_ptr<LKMessagesDataController> create(const std::shared_ptr<LKDataManager>& dataManager) {
        return make<LKMessagesDataController>(dataManager);
    }

    std::string className() const override { return "LKMessagesDataController"; }
    /// "ebayMessages". rootGroupIdentifier
    std::string rootGroupIdentifier() const override { return "ebayMessages"; }
    /// The localized "eBay Messages", upper-cased. rootGroupTitle
    std::string rootGroupTitle() const override;
    /// The localized "Deleted Messages". trashGroupTitle
    std::string trashGroupTitle() const override;
    /// LKEbayMessage. classForSearch
    const sdb::ClassInfo* classForSearch() const override;

    /// The account's messages not marked deleted; nil when there is none. allEbayMessagesForAccountID:
    std::optional<Messages> allEbayMessagesForAccountID(const std::string& accountID) const;
    /// The eBay message IDs read from the "account#message" index values that begin with the account ID (a plain
    /// prefix match), cut after the first "#"; values without a message ID are left out.
    /// REQUIRES: an account ID ("inAccountID"). allEbayMessageIDsForAccountID:
    std::set<std::string> allEbayMessageIDsForAccountID(const std::optional<std::string>& inAccountID) const;
    /// Any message with the eBay message ID, or null. ebayMessageWitheBayMessageID:
    std::shared_ptr<LKEbayMessage> ebayMessageWitheBayMessageID(const std::string& messageID) const;
    /// The unread messages not marked deleted, of the account when one is given. unreadMessagesForAccountID:
    Messages unreadMessagesForAccountID(const std::optional<std::string>& accountID) const;
    /// unreadMessageCountForAccountID:
    uint64_t unreadMessageCountForAccountID(const std::optional<std::string>& accountID) const {
        return unreadMessagesForAccountID(accountID).size();
    }
    /// messageWithUUID:
    std::shared_ptr<LKEbayMessage> messageWithUUID(const std::string& uuid) const;

protected:
    friend class LKSectionDataController;
    LKMessagesDataController() = default;
};
