// The PayPal step over small old stores: every value carried over, amounts in their own currencies, the payer
// address, the link to the sales it paid for, records saved but filed nowhere, and the step's progress.
#include "importer/LKPayPalConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "LK6_Sources/LK6PayPalTransaction.h"
#include "model/organisation/LKAddress.h"
#include "model/organisation/LKOutlineGroup.h"
#include "model/organisation/LKPayPalDataController.h"
#include "model/organisation/LKPayPalTransaction.h"
#include "tests/importer/ChangedKeys.h"
#include "tests/importer/SalesImportFixture.h"

using plat::Array;
using plat::Date;
using plat::Number;
using plat::Value;

namespace {

class LKPayPalConversionTest : public lktest::SalesImportFixture {
protected:
    /// The imported record with that PayPal transaction ID, as the PayPal section finds it.
    std::shared_ptr<LKPayPalTransaction> imported(const std::string& id) {
        return LKPayPalDataController::create(importer_->dataManager()->shared_from_this())
            ->paypalTransactionWithTransactionID(id);
    }
};

}  // namespace

TEST_F(LKPayPalConversionTest, PaymentsCarryOverWithAmountsAddressAndPaidSales) {
    auto full = old().insert(
        "PayPalTransaction",
        {{"transactionID", Value("P-1")}, {"auctionBuyerID", Value("buyer1")}, {"payerEmail", Value("p@example.com")},
         {"payerName", Value("Pat Payer")}, {"paymentDate", Value(Date(5000))}, {"paymentStatus", Value("Pending")},
         {"paymentType", Value("instant")}, {"pendingReason", Value("echeck")}, {"receiverEmail", Value("me@shop")},
         {"shippingMethod", Value("Standard")}, {"transactionType", Value("cart")}, {"memo", Value("Fast please")},
         {"xGrossAmount", Value(10.25)}, {"grossCurrencyID", Value("USD")}, {"xFeeAmount", Value(0.55)},
         {"xTaxAmount", Value(1.5)}, {"taxCurrencyID", Value("EUR")}, {"xIsNew", Value(false)},
         {"xDeleted", Value(true)}, {"xQuantity", Value(Number::fromInt64(2))},
         {"itemIDs", Value(Array{Value("1001"), Value("1002")})}});
    full->setValue("address", Value(old().insert("Address", {{"name", Value("Pat Payer")}, {"city", Value("Bern")},
                                                             {"countryCode", Value("CH")}})));
    for (const char* id : {"T-9", "T-3"}) old().insert("ItemTransaction", {{"transactionID", Value(id)}, {"paypalTransaction", Value(full)}});
    old().insert("PayPalTransaction", {{"transactionID", Value("P-2")}, {"xIsNew", Value(true)}});
    auto& legacy = openOld();
    importer_->setImportStep(3);
    importer_->importPayPalTransactionsWithDataManager(legacy, proxy_);
    EXPECT_EQ(proxy_->values, (std::vector<double>{3 / 11.0, 3.5 / 11, 4 / 11.0}));
    EXPECT_EQ(importer_->importStep(), 4);

    auto p = imported("P-1");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->auctionBuyerID(), "buyer1");
    EXPECT_EQ(p->payerEmail(), "p@example.com");
    EXPECT_EQ(p->payerName(), "Pat Payer");
    EXPECT_EQ(p->paymentDate(), Date(5000));
    EXPECT_EQ(p->paymentStatus(), "Pending");
    EXPECT_EQ(p->paymentType(), "instant");
    EXPECT_EQ(p->pendingReason(), "echeck");
    EXPECT_EQ(p->receiverEmail(), "me@shop");
    EXPECT_EQ(p->shippingMethod(), "Standard");
    EXPECT_EQ(p->transactionType(), "cart");
    EXPECT_EQ(p->memo(), "Fast please");
    // A deleted payment keeps its read state.
    EXPECT_TRUE(p->deleted());
    EXPECT_FALSE(p->isNew());
    EXPECT_EQ(p->quantity(), 2);
    EXPECT_EQ(p->itemIDs(), (Array{Value("1001"), Value("1002")}));
    EXPECT_EQ(p->ebayTransactionIDs(), (Array{Value("T-3"), Value("T-9")}));
    EXPECT_EQ(p->firstEbayTransactionID(), "T-3");
    EXPECT_FALSE(p->accountID());
    const struct {
        const char* name;
        sdb::Ref<LKAmount> amount;
        float value;
        std::optional<std::string> currency;
    } amounts[] = {{"gross", p->gross(), 10.25f, "USD"},
                   {"fee without currency", p->fee(), 0.55f, std::nullopt},
                   {"tax", p->tax(), 1.5f, "EUR"}};
    for (const auto& a : amounts) {
        SCOPED_TRACE(a.name);
        auto amount = a.amount.get();
        ASSERT_TRUE(amount);
        EXPECT_FLOAT_EQ(amount->amount(), a.value);
        EXPECT_EQ(amount->currencyCode(), a.currency);
        EXPECT_TRUE(context()->hasObjectWithStorageKeyOnDisk(amount->storageKey()));
    }
    auto address = p->address().get();
    ASSERT_TRUE(address);
    EXPECT_EQ(address->name(), "Pat Payer");
    EXPECT_EQ(address->city(), "Bern");
    EXPECT_EQ(address->countryCode(), "CH");
    EXPECT_TRUE(context()->hasObjectWithStorageKeyOnDisk(address->storageKey()));

    // A bare payment: new, not deleted, amounts of 0.0, no address, no paid sales.
    auto bare = imported("P-2");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->isNew());
    EXPECT_FALSE(bare->deleted());
    // An amount of 0.0 stands for no value, so the stored record may not refer to one.
    EXPECT_EQ(bare->gross().get() ? bare->gross()->amount() : 0.0f, 0.0f);
    EXPECT_FALSE(bare->address());
    EXPECT_FALSE(bare->ebayTransactionIDs());
    EXPECT_FALSE(bare->itemIDs());

    // Saved, but filed into no outline group.
    for (const auto& proxy : context()->allObjectsOfClass(LKOutlineGroup::classInfo())) {
        auto group = sdb::Ref<LKOutlineGroup>(proxy).get();
        ASSERT_TRUE(group);
        for (const auto& child : group->childrenArray()) {
            auto node = child.objectAs<sdb::Referable>();
            EXPECT_FALSE(node && node->storageKey().starts_with("/obj/LKPayPalTransaction/"));
        }
    }
}

TEST_F(LKPayPalConversionTest, EmptyOldStoreStillEndsTheStep) {
    auto& legacy = openOld();
    importer_->setImportStep(3);
    importer_->importPayPalTransactionsWithDataManager(legacy, proxy_);
    EXPECT_EQ(proxy_->values, std::vector<double>{4 / 11.0});
    EXPECT_EQ(importer_->importStep(), 4);
    EXPECT_TRUE(context()->allObjectsOfClass(LKPayPalTransaction::classInfo()).empty());
}

// Hundreds of payments move the bar by less than a tenth of a percent each: frames go out only when it moves by
// that much, yet the step's first and last payment and its end are always sent, and no stretch goes unreported.
TEST_F(LKPayPalConversionTest, ManyPaymentsSendAFrameOnlyWhenTheProgressMoves) {
    constexpr int kPayments = 300;
    for (int i = 0; i < kPayments; ++i) {
        old().insert("PayPalTransaction", {{"transactionID", Value("P-" + std::to_string(i))}});
    }
    auto& legacy = openOld();
    importer_->setImportStep(3);
    importer_->importPayPalTransactionsWithDataManager(legacy, proxy_);
    EXPECT_EQ(context()->allObjectsOfClass(LKPayPalTransaction::classInfo()).size(), size_t(kPayments));

    const std::vector<double>& v = proxy_->values;
    ASSERT_GE(v.size(), 3u);
    EXPECT_EQ(v.front(), 3 / 11.0);
    EXPECT_EQ(v[v.size() - 2], (3 + (kPayments - 1) / double(kPayments)) / 11);
    EXPECT_EQ(v.back(), 4 / 11.0);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    const double resolution = Lotkeeper6Importer::kProgressResolution;
    for (size_t i = 1; i + 2 < v.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(v[i] - v[i - 1], resolution);
        EXPECT_LT(v[i] - v[i - 1], 2 * resolution);
    }
    EXPECT_LT(v.size(), size_t(kPayments) / 2);
}

// A record that already holds a payment's values is left alone in them; only the amounts and the address, made
// anew each time, are set again.
TEST_F(LKPayPalConversionTest, ConvertingAPaymentAgainChangesOnlyItsAmountsAndAddress) {
    old().insert("PayPalTransaction",
                 {{"transactionID", Value("P-1")}, {"payerName", Value("Pat Payer")}, {"paymentDate", Value(Date(5000))},
                  {"xGrossAmount", Value(10.25)}, {"grossCurrencyID", Value("USD")}, {"xIsNew", Value(true)},
                  {"xQuantity", Value(Number::fromInt64(2))}, {"itemIDs", Value(Array{Value("1001")})}});
    auto& legacy = openOld();
    importer_->importPayPalTransactionsWithDataManager(legacy, proxy_);
    auto record = imported("P-1");
    ASSERT_TRUE(record);
    auto rows = legacy.executeFetchRequest(plat::cd::FetchRequest("PayPalTransaction"));
    ASSERT_TRUE(rows && rows->size() == 1);
    auto payment = std::dynamic_pointer_cast<LK6PayPalTransaction>(rows->front());
    ASSERT_TRUE(payment);

    lktest::ChangedKeys changes(record);
    LKPayPalConversion::updatePayPalTransaction(*record, *payment);
    EXPECT_EQ(changes.keysOtherThan({"fee", "gross", "tax", "address"}), std::vector<std::string>{});
    EXPECT_EQ(record->payerName(), "Pat Payer");
    EXPECT_EQ(record->quantity(), 2);
}
