// The order's indexed values that read through its address and transactions: filled in the order an import fills
// them, the orders are found by the new values and sit in the right default smart groups, before and after reopening.
#include <algorithm>
#include <map>

#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "QFLevelDB/Sources/SDBSmartGroup.h"
#include "model/organisation/LKAddress.h"
#include "model/organisation/LKEbayOrder.h"
#include "model/organisation/LKEbayOrderTransaction.h"
#include "model/organisation/LKOrdersDataController.h"
#include "tests/model/organisation/SectionControllerFixture.h"
#include "tests/support/RawLevelDB.h"

namespace {

// The flags of one sold line, as the old store holds them.
struct Sale {
    int64_t quantity = 1;
    bool paid = false;
    bool shipped = false;
    bool feedbackLeft = false;
    bool feedbackReceived = false;
};

class LKEbayOrderDerivedIndexTest : public lktest::SectionControllerTest {
protected:
    // An order made the way the import makes one: the address is attached before its name is known, each
    // transaction joins the order before its fields are set, and the order's own flags are settled last.
    std::shared_ptr<LKEbayOrder> importOrder(LKOrdersDataController& orders, const std::string& orderID,
                                             const std::string& buyerName, const std::vector<Sale>& sales) {
        auto order = LKEbayOrder::create(context());
        order->setIsRead(true);
        order->setOrderID(orderID);
        order->setBuyerID("buyer-" + orderID);
        auto address = LKAddress::create(context());
        address->setCity(std::string("Bern"));
        address->save();
        order->setAddress(address);
        order->setStatus(3);
        order->save();
        orders.addItem(order, orders.rootGroup(), false);
        address->setName(buyerName);
        for (const Sale& sale : sales) {
            auto transaction = LKEbayOrderTransaction::create(context());
            order->addTransaction(transaction);
            transaction->setQuantityPurchased(sale.quantity);
            transaction->setFeedbackLeft(sale.feedbackLeft);
            transaction->setFeedbackReceived(sale.feedbackReceived);
            transaction->setPaid(sale.paid);
            transaction->setShipped(sale.shipped);
            transaction->saveRecursively();
        }
        auto all = [&](bool Sale::*flag) {
            return std::all_of(sales.begin(), sales.end(), [&](const Sale& s) { return s.*flag; });
        };
        order->setPaid(all(&Sale::paid));
        order->setShipped(all(&Sale::shipped));
        order->setFeedbackLeft(all(&Sale::feedbackLeft));
        order->setFeedbackReceived(all(&Sale::feedbackReceived));
        order->saveRecursively();
        keep_.push_back(order);
        return order;
    }

    template <class... Args>
    std::vector<std::string> found(const char* format, const Args&... args) {
        std::vector<std::string> ids;
        for (const auto& proxy : context()->fetchObjectsOfClass(LKEbayOrder::classInfo(),
                                                                SDBPredicate::predicateWithFormat(format, args...))) {
            auto order = std::dynamic_pointer_cast<LKEbayOrder>(proxy->targetObject());
            ids.push_back(order ? order->orderID().value_or("") : "?");
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // The order IDs each default smart group holds, by title.
    std::vector<std::pair<std::string, std::vector<std::string>>> groupContents(LKOrdersDataController& orders) {
        std::vector<std::pair<std::string, std::vector<std::string>>> contents;
        for (const auto& group : orders.smartGroups()) {
            std::vector<std::string> ids;
            for (const auto& uuid : group->foundObjectIDs().value_or(plat::Array())) {
                auto order = std::dynamic_pointer_cast<LKEbayOrder>(
                    context()->objectForStorageKey(SDBContext::storageKeyForClassName("LKEbayOrder", *uuid.string())));
                ids.push_back(order ? order->orderID().value_or("") : "?");
            }
            std::sort(ids.begin(), ids.end());
            contents.emplace_back(group->title().value_or(""), std::move(ids));
        }
        return contents;
    }
};

using Contents = std::vector<std::pair<std::string, std::vector<std::string>>>;

TEST_F(LKEbayOrderDerivedIndexTest, DefaultSmartGroupsHoldTheImportedOrdersBeforeAndAfterReopening) {
    auto orders = LKOrdersDataController::create(manager());
    importOrder(*orders, "A-unpaid", "Ann", {{.quantity = 2}});
    importOrder(*orders, "B-paid", "Bob", {{.quantity = 1, .paid = true}});
    importOrder(*orders, "C-shipped", "Cy", {{.quantity = 2, .paid = true, .shipped = true},
                                             {.quantity = 3, .paid = true, .shipped = true}});
    importOrder(*orders, "D-done", "Di",
                {{.quantity = 1, .paid = true, .shipped = true, .feedbackLeft = true, .feedbackReceived = true}});
    // Feedback received on one line of two: the order counts it, yet its own flag stays NO.
    importOrder(*orders, "E-half", "Ed",
                {{.quantity = 1, .paid = true, .shipped = true, .feedbackReceived = true},
                 {.quantity = 1, .paid = true, .shipped = true}});

    const Contents expected{{"Waiting For Payment", {"A-unpaid"}},
                            {"Ready To Ship", {"B-paid"}},
                            {"Leave Feedback", {"C-shipped", "E-half"}},
                            {"Feedback Received", {"D-done", "E-half"}}};
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(found("buyerName == 'Cy'"), std::vector<std::string>{"C-shipped"});
        EXPECT_EQ(found("quantityPurchased == 5"), std::vector<std::string>{"C-shipped"});
        EXPECT_EQ(found("quantityPurchased == 0"), std::vector<std::string>{});
        EXPECT_EQ(found("allTransactionsFeedbackLeft == NO"),
                  (std::vector<std::string>{"A-unpaid", "B-paid", "C-shipped", "E-half"}));
        EXPECT_EQ(found("anyTransactionFeedbackReceived == YES"), (std::vector<std::string>{"D-done", "E-half"}));
        orders->reevaluateAllSmartGroups();
        EXPECT_EQ(groupContents(*orders), expected);
    };
    check("as imported");
    keep_.clear();
    orders.reset();
    reopen();
    orders = LKOrdersDataController::create(manager());
    check("after reopening");

    // Feedback left later on a loaded order moves it from one group to the other.
    auto shipped = orders->orderWithID(std::string("C-shipped"));
    ASSERT_TRUE(shipped);
    for (const auto& transaction : shipped->transactionRecords()) transaction->setFeedbackLeft(true);
    shipped->address().get()->setName(std::string("Cyd"));
    EXPECT_EQ(found("buyerName == 'Cyd'"), std::vector<std::string>{"C-shipped"});
    EXPECT_TRUE(found("buyerName == 'Cy'").empty());
    orders->reevaluateAllSmartGroups();
    EXPECT_EQ(groupContents(*orders)[2], (Contents::value_type{"Leave Feedback", {"E-half"}}));
}

// Every index entry of the store names its record once per property: a value that moved left no entry behind.
TEST_F(LKEbayOrderDerivedIndexTest, MovedValuesLeaveNoStaleIndexEntries) {
    auto orders = LKOrdersDataController::create(manager());
    auto order = importOrder(*orders, "F-1", "Fay", {{.quantity = 2, .paid = true}, {.quantity = 4}});
    order->transactionRecords()[1]->setQuantityPurchased(1);
    order->transactionRecords()[1]->setFeedbackReceived(true);
    order->address().get()->setName(std::string("Fae"));
    order->saveRecursively();
    keep_.clear();
    order.reset();
    orders.reset();
    reopen();
    manager_.reset();
    store_.close();

    std::map<std::string, int> entries;  // class/property/uuid -> number of entries
    for (const auto& [key, value] : lktest::readEntries(store_.path())) {
        for (const char* prefix : {"/dindex/", "/sindex/", "/findex/"}) {
            if (!key.starts_with(prefix) || key.size() < 37) continue;
            const std::string rest = key.substr(std::string(prefix).size());
            const size_t property = rest.find('/');
            const size_t valueStart = rest.find('/', property + 1);
            entries[rest.substr(0, valueStart) + "/" + key.substr(key.size() - 36)]++;
        }
    }
    ASSERT_FALSE(entries.empty());
    for (const auto& [name, count] : entries) EXPECT_EQ(count, 1) << name;
}

}  // namespace
