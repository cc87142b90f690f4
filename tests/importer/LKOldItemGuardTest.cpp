// The per-item guard of the import steps: a conversion that throws costs its own item only, leaves no half-made
// record behind (filed or not) and is named in the journal.
#include <gtest/gtest.h>

#include <stdexcept>

#include "QFLevelDB/Sources/SDBSnapshot.h"
#include "importer/LKOldItemGuard.h"
#include "model/organisation/LKEbayOrder.h"
#include "tests/importer/ImportStepFixture.h"
#include "tests/importer/StderrRecorder.h"

using plat::Value;

namespace {

class LKOldItemGuardTest : public lktest::ImportStepTest {
protected:
    size_t storedOrders() { return context()->fetchObjectsOfClass(LKEbayOrder::classInfo(), nullptr).size(); }
};

}  // namespace

TEST_F(LKOldItemGuardTest, AFailedConversionLeavesNoRecordFiledOrNotAndIsJournalled) {
    // Orders do not delete themselves when nothing holds them, so the guard must; with the store given, what the
    // conversion wrote is still in its one batch when it throws.
    for (const auto& [filed, batched] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(std::string(filed ? "thrown after filing" : "thrown before filing") +
                     (batched ? ", in one batch" : ""));
        auto root = importer_->orderDataController()->rootGroup();
        const uint64_t membersBefore = root->childCount();
        const size_t ordersBefore = storedOrders();
        lktest::StderrRecorder log;
        std::string uuid;

        const bool done = imp::convertOldItem(
            batched ? context().get() : nullptr, importer_->journal().get(), "Order", [] { return std::optional<std::string>("ORDER-1"); },
            [&, filed = filed](std::shared_ptr<SDBObject>& made) {  // a structured binding is captured by copy
                auto order = LKEbayOrder::create(context());
                made = order;
                uuid = order->uuid();
                order->save();
                if (filed) importer_->orderDataController()->insertItem(order, NSNotFound, root, false, false, false);
                throw std::runtime_error("unreadable order");
            });

        EXPECT_FALSE(done);
        EXPECT_EQ(root->childCount(), membersBefore);
        EXPECT_EQ(storedOrders(), ordersBefore);
        EXPECT_FALSE(context()->objectWithUUID(uuid, LKEbayOrder::classInfo()));
        const plat::Array entries = importer_->journal()->itemsNotImported();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back(), Value(plat::Dictionary{
                                      {"kind", "Order"}, {"title", "ORDER-1"}, {"reason", "unreadable order"}}));
        EXPECT_NE(log.text().find("Could not import old Order 'ORDER-1', it is left out: unreadable order"),
                  std::string::npos)
            << log.text();
    }
    // Saving the store afterwards meets no broken record.
    importer_->dataManager()->save();
}

TEST_F(LKOldItemGuardTest, ARecordFiledInAPartTakenBackLeavesNoCountBehind) {
    // A step may write its record in a part of its own inside the guard's batch; a throw takes that part back, and
    // the record's registration with it. Taking the record out of its folder afterwards must not count it.
    auto root = importer_->orderDataController()->rootGroup();
    const uint64_t membersBefore = root->childCount();
    std::string key;
    EXPECT_FALSE(imp::convertOldItem(context().get(), importer_->journal().get(), "Order", nullptr,
                                     [&](std::shared_ptr<SDBObject>& made) {
                                         SDBContext::WriteBatchScope part(*context());
                                         auto order = LKEbayOrder::create(context());
                                         made = order;
                                         key = order->storageKey();
                                         importer_->orderDataController()->insertItem(order, NSNotFound, root, false,
                                                                                      false, false);
                                         throw std::runtime_error("unreadable order");
                                     }));
    EXPECT_EQ(root->childCount(), membersBefore);
    EXPECT_FALSE(context()->persistenReferenceCountIsCachedForStorageKey(key));
    EXPECT_FALSE(context()->dataForStorageKey(SDBContext::refCountKeyStringForStorageKey(key)));
    EXPECT_FALSE(context()->hasObjectWithStorageKeyOnDisk(key));
}

TEST_F(LKOldItemGuardTest, ASuccessfulConversionKeepsItsRecordAndATitleThatCannotBeReadShowsAsUnknown) {
    std::shared_ptr<SDBObject> kept;
    EXPECT_TRUE(imp::convertOldItem(nullptr, importer_->journal().get(), "Order", nullptr,
                                    [&](std::shared_ptr<SDBObject>& made) {
                                        made = LKEbayOrder::create(context());
                                        kept = made;
                                        made->save();
                                    }));
    EXPECT_EQ(storedOrders(), 1u);
    EXPECT_TRUE(importer_->journal()->itemsNotImported().empty());

    EXPECT_FALSE(imp::convertOldItem(
        context().get(), importer_->journal().get(), "Report", []() -> std::optional<std::string> { throw std::logic_error("gone"); },
        [] { throw 42; }));
    EXPECT_EQ(importer_->journal()->itemsNotImported().back(),
              Value(plat::Dictionary{{"kind", "Report"}, {"title", "???"}, {"reason", "unknown error"}}));
}

TEST_F(LKOldItemGuardTest, AConversionReachesTheDatabaseInOneWriteWhenItEnds) {
    // The record and its index entries are written together: none of them while the conversion runs.
    std::string key;
    EXPECT_TRUE(imp::convertOldItem(context().get(), importer_->journal().get(), "Order", nullptr,
                                    [&](std::shared_ptr<SDBObject>& made) {
                                        auto order = LKEbayOrder::create(context());
                                        made = order;
                                        order->setBuyerID(std::string("buyer-2"));
                                        order->save();
                                        key = order->storageKey();
                                        auto during = context()->snapshotForCurrentState();
                                        ASSERT_TRUE(during);
                                        EXPECT_FALSE(during->getKeyAsData(key)) << "written before the conversion ended";
                                    }));
    auto after = context()->snapshotForCurrentState();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->getKeyAsData(key));
    EXPECT_TRUE(after->getKeyAsData(SDBContext::indexKeyForClass(LKEbayOrder::classInfo(), "buyerID", Value("buyer-2"),
                                                               SDBContext::uuidFromStorageKey(key))));
    EXPECT_FALSE(context()->writeFailure().isSet());
}
