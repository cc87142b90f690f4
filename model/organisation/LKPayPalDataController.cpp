// The PayPal section: names and transaction lookups.
#include "model/organisation/LKPayPalDataController.h"

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "model/listings/LKLocalizedString.h"
#include "model/organisation/LKPayPalTransaction.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"

// Supplies the titles of the PayPal section and answers lookups over its stored transactions. Each
// lookup takes the database context first and gives up with an empty result when there is none.
// The others build predicates from property names that LKPayPalTransaction registers in its
// classInfo, while transactionWithUUID asks the context for the object directly. Nothing is kept
// between calls, so every call queries again.
std::string LKPayPalDataController::rootGroupTitle() const {
    return plat::uppercaseString(lk::localizedString("Paypal Transactions"));
}

std::string LKPayPalDataController::trashGroupTitle() const { return lk::localizedString("Deleted Transactions"); }

std::shared_ptr<LKPayPalTransaction> LKPayPalDataController::paypalTransactionWithTransactionID(
    const std::string& transactionID) const {
    auto context = databaseContext();
    if (transactionID.empty() || !context) return nullptr;
    auto found = context->fetchObjectsOfClass(LKPayPalTransaction::classInfo(),
                                              SDBPredicate::predicateWithFormat("transactionID == %@", transactionID));
    if (found.size() > 1) {
        plat::logf("Multiple paypal transactions with transactionID %@ in database", transactionID);
        return nullptr;
    }
    return lk::anyLoadedRecord<LKPayPalTransaction>(found);
}

std::optional<LKPayPalDataController::Transactions> LKPayPalDataController::paypalTransactionsForReceiverEmailAddress(
    const std::string& emailAddress, const std::string& accountID, const SDBSortDescriptorPtr& sortDescriptor) const {
    // Only non-empty criteria become alternatives, so a missing address cannot match records that
    // store an empty one. With address A and account B the query reads deleted == NO AND
    // (receiverEmail == A OR accountID == B); with B alone the bracket holds just the account
    // test.
    std::vector<SDBPredicatePtr> sellers;
    if (!emailAddress.empty()) sellers.push_back(SDBPredicate::predicateWithFormat("receiverEmail == %@", emailAddress));
    if (!accountID.empty()) sellers.push_back(SDBPredicate::predicateWithFormat("accountID == %@", accountID));
    if (sellers.empty()) return std::nullopt;
    auto context = databaseContext();
    if (!context) return std::nullopt;
    auto predicate = SDBCompoundPredicate::andPredicateWithSubpredicates(
        {SDBPredicate::predicateWithFormat("deleted == NO"),
         SDBCompoundPredicate::orPredicateWithSubpredicates(std::move(sellers))});
    return lk::loadedRecords<LKPayPalTransaction>(
        context->fetchObjectsOfClass(LKPayPalTransaction::classInfo(), predicate, sortDescriptor));
}

std::optional<LKPayPalDataController::Transactions> LKPayPalDataController::paypalTransactionsForAuctionBuyerID(
    const std::string& buyerID) const {
    auto context = databaseContext();
    if (buyerID.empty() || !context) return std::nullopt;
    // This predicate does not test the deleted flag, so transactions marked deleted are matched
    // too, and no sort order is passed.
    return lk::loadedRecords<LKPayPalTransaction>(context->fetchObjectsOfClass(
        LKPayPalTransaction::classInfo(), SDBPredicate::predicateWithFormat("auctionBuyerID == %@", buyerID)));
}

uint64_t LKPayPalDataController::newTransactionCountForReceiverEmailAddress(const std::string& emailAddress) const {
    auto context = databaseContext();
    if (!context) return 0;
    // The flags are the fixed part of the condition; without an address it stands alone and the
    // count covers all receivers.
    std::vector<SDBPredicatePtr> conditions{SDBPredicate::predicateWithFormat("deleted == NO AND isNew == YES")};
    if (!emailAddress.empty()) {
        conditions.push_back(SDBPredicate::predicateWithFormat("receiverEmail == %@", emailAddress));
    }
    return context
        ->fetchObjectsOfClass(LKPayPalTransaction::classInfo(),
                              SDBCompoundPredicate::andPredicateWithSubpredicates(std::move(conditions)))
        .size();
}

std::shared_ptr<LKPayPalTransaction> LKPayPalDataController::transactionWithUUID(const std::string& uuid) const {
    auto context = databaseContext();
    if (uuid.empty() || !context) return nullptr;
    // The checked cast turns an object of another class into null instead of a wrongly typed
    // pointer.
    return std::dynamic_pointer_cast<LKPayPalTransaction>(
        context->objectWithUUID(uuid, LKPayPalTransaction::classInfo()));
}
