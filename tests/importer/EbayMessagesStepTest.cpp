// The eBay messages step over small old stores: which old messages arrive, the values they carry, the account
// mapping and the progress sent per message.
#include "model/organisation/LKEbayMessage.h"
#include "tests/importer/ImportStepFixture.h"

using plat::Date;
using plat::Value;

namespace {

// Runs the eBay messages step alone against old rows that the test writes. A test queues rows with
// addMessage, saves and opens them with openOldStore, sets the importer's step to 5 and calls the
// step with the recording proxy. Results are then read from the new store's context, or from the
// progress values the proxy kept.
class EbayMessagesStepTest : public lktest::ImportStepTest {
protected:
    // The dictionary is taken by value, so adding the ID leaves the caller's copy alone; an ID
    // already in it is overwritten. The importer sees the row only after openOldStore has saved.
    void addMessage(const std::string& id, plat::Dictionary values) {
        values["ebayMessageID"] = Value(id);
        old_.insert("EbayMessage", values);
    }
    // Messages without an ID land under the empty string, and of several with the same ID only the
    // last is kept, so the map's size counts distinct IDs, not records.
    std::map<std::string, std::shared_ptr<LKEbayMessage>> importedByID() {
        std::map<std::string, std::shared_ptr<LKEbayMessage>> out;
        for (auto& m : lk::loadedRecords<LKEbayMessage>(context()->allObjectsOfClass(LKEbayMessage::classInfo())))
            out[m->ebayMessageID().value_or("")] = m;
        return out;
    }
};

}  // namespace

TEST_F(EbayMessagesStepTest, CopiesMessagesThatAreNotDeletedAndHaveSomeoneOrSomethingToShow) {
    addMessage("M-1", {{"sender", Value("buyer")}, {"receiver", Value("seller")}, {"message", Value("Hello")},
                       {"subject", Value("Question")}, {"folderName", Value("Inbox")},
                       {"externalMessageID", Value("X-1")}, {"responseURL", Value("https://reply.example/1")},
                       {"uniqueID", Value("U-1")}, {"ebayItemID", Value("1001")},
                       {"creationDate", Value(Date(1000))}, {"userResponseDate", Value(Date(2000))},
                       {"answered", Value(true)}, {"canReply", Value(true)}, {"accountID", Value("OLD")}});
    // An alert with a text but no sender or receiver, explicitly not deleted, of an account nobody maps.
    addMessage("A-1", {{"message", Value("Your item sold")}, {"isAlert", Value(true)}, {"read", Value(true)},
                       {"deleted", Value(false)}, {"accountID", Value("STRANGER")}});
    // M-deleted has a sender, so the flag alone keeps it out. M-empty is not deleted but has only
    // a subject, which does not count as something to show.
    addMessage("M-deleted", {{"sender", Value("buyer")}, {"deleted", Value(true)}});
    addMessage("M-empty", {{"subject", Value("nothing else")}});
    openOldStore();
    // The earlier steps are not run here, so the count of finished steps is set by hand; the
    // progress values start from it.
    importer_->setImportStep(5);
    importer_->importEbayMessagesWithDataManager(proxy_);

    auto messages = importedByID();
    ASSERT_EQ(messages.size(), 2u);
    auto m = messages.at("M-1");
    EXPECT_EQ(m->sender(), "buyer");
    EXPECT_EQ(m->receiver(), "seller");
    EXPECT_EQ(m->message(), "Hello");
    EXPECT_EQ(m->subject(), "Question");
    EXPECT_EQ(m->folderName(), "Inbox");
    EXPECT_EQ(m->externalMessageID(), "X-1");
    EXPECT_EQ(m->responseURL(), "https://reply.example/1");
    EXPECT_EQ(m->uniqueID(), "U-1");
    EXPECT_EQ(m->ebayItemID(), "1001");
    EXPECT_EQ(m->creationDate(), Date(1000));
    EXPECT_EQ(m->userResponseDate(), Date(2000));
    // The old row gives no folder ID, and the new record then reads 0. The flags expected false
    // below were likewise left out of the row.
    EXPECT_EQ(m->folderID(), 0);
    EXPECT_TRUE(m->answered());
    EXPECT_TRUE(m->canReply());
    EXPECT_FALSE(m->isAlert());
    EXPECT_FALSE(m->read());
    EXPECT_FALSE(m->deleted());
    // The fixture maps the old account "OLD" to "NEW", so the message must carry the new ID.
    EXPECT_EQ(m->accountID(), "NEW");

    auto alert = messages.at("A-1");
    EXPECT_TRUE(alert->isAlert());
    EXPECT_TRUE(alert->read());
    EXPECT_FALSE(alert->answered());
    EXPECT_FALSE(alert->sender());
    // An unmapped account leaves the ID empty instead of carrying "STRANGER" over, and the message
    // is still imported.
    EXPECT_EQ(alert->accountID(), std::nullopt);
    EXPECT_EQ(alert->userResponseDate(), std::nullopt);

    // Saved: the messages come back from a fresh read of the store, found by the index of the deleted flag.
    auto notDeleted = context()->fetchObjectsOfClass(LKEbayMessage::classInfo(),
                                                     SDBPredicate::predicateWithFormat("deleted == NO"));
    // M-1 had no deleted value in the old store and A-1 had an explicit false; the predicate must
    // find both.
    EXPECT_EQ(notDeleted.size(), 2u);
}

TEST_F(EbayMessagesStepTest, SendsProgressPerMessageThenTheStepsEnd) {
    for (const char* id : {"M-1", "M-2", "M-3", "M-4"}) addMessage(id, {{"sender", Value("buyer")}});
    openOldStore();
    importer_->setImportStep(5);
    importer_->importEbayMessagesWithDataManager(proxy_);
    // With four messages the fractions are index / 4, starting at 0, so the second value is (5 +
    // 0.25) / 11. No message sends the fraction 1; the step's end sends 6 / 11 instead.
    auto expected = lktest::progressOfStep(5, {0.0, 0.25, 0.5, 0.75});
    expected.push_back(6 / 11.0);
    // The doubles are compared exactly, so a change in how the importer orders its arithmetic can
    // fail this in the last bit.
    EXPECT_EQ(proxy_->values, expected);
    EXPECT_EQ(importer_->importStep(), 6);
}

TEST_F(EbayMessagesStepTest, StoreThatCannotBeReadGivesAnEmptyStep) {
    // The folder "missing" is never created, so no store can open there. openOldStore is not used
    // because it asserts that a context opens.
    manager_->setDatabasePath(dir_.file("missing/Old.sqlite"));
    importer_->setAuctionDataManager(manager_);
    importer_->setImportStep(5);
    importer_->importEbayMessagesWithDataManager(proxy_);
    EXPECT_TRUE(context()->allObjectsOfClass(LKEbayMessage::classInfo()).empty());
    // Even with nothing to read, the step sends its end value once, so progress still moves on
    // from 5 to 6 elevenths.
    EXPECT_EQ(proxy_->values, std::vector<double>{6 / 11.0});
}
