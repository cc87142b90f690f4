/*
 * Checks the smaller option records of a listing: defaults, what a copy or a reload keeps,
 * equality, and the short texts and markup they produce. Each test creates its records in the
 * context of a fresh store and mostly changes one setting at a time, so a changed text can be
 * traced to the last setter. Several texts follow an order of precedence, where a master switch or
 * a profile ID decides before the detailed options are looked at. The video tests compare
 * generated HTML, partly as whole strings, so its line breaks and attribute order matter.
 */
#include <gtest/gtest.h>

#include "model/listings/LKAutorestartOptions.h"
#include "model/listings/LKEbayBestOfferOptions.h"
#include "model/listings/LKEbayBuyerRequirements.h"
#include "model/listings/LKEbayDepositOptions.h"
#include "model/listings/LKEbayLocationDetails.h"
#include "model/listings/LKEbayPaymentOptions.h"
#include "model/listings/LKEbayReturnDetails.h"
#include "model/listings/LKEbayTaxDetails.h"
#include "model/listings/LKListingClasses.h"
#include "model/listings/LKYouTubeVideo.h"
#include "tests/support/StoreFixture.h"

namespace {

// The classes are registered in SetUp, before a test body creates or loads a record; the store
// belongs to the single test.
class LKOptionRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { lk::registerListingClasses(); }
    lktest::StoreFixture store;
};

TEST_F(LKOptionRecordsTest, NewRecordsHaveTheirDefaults) {
    auto deposit = LKEbayDepositOptions::create(store.context());
    EXPECT_EQ(deposit->daysToFullPayment(), 7);
    EXPECT_EQ(deposit->hoursToDeposit(), 48);
    EXPECT_TRUE(LKAutorestartOptions::create(store.context())->respectInventoryQuantity());
    auto bestOffer = LKEbayBestOfferOptions::create(store.context());
    // The prices start out absent, which is not the same as an amount of zero.
    EXPECT_FALSE(bestOffer->autoAcceptBestOfferPrice());
    EXPECT_FALSE(bestOffer->autoDeclineBestOfferPrice());
    // A nil percentage set by name gives 0.0.
    auto tax = LKEbayTaxDetails::create(store.context());
    // Starts from a value other than zero, so that the 0.0 can only come from setting nil.
    tax->setTaxOrVatPercent(19.0f);
    EXPECT_TRUE(tax->setValueForKey(plat::Value(), "taxOrVatPercent"));
    EXPECT_EQ(tax->taxOrVatPercent(), 0.0f);
}

TEST_F(LKOptionRecordsTest, RelistingStateIsNeitherStoredWhenQueuedNorCopied) {
    auto options = LKAutorestartOptions::create(store.context());
    // Settings and the results of an earlier relisting are filled in together, so that the copy
    // can be seen to keep the first and drop the second.
    options->setEnabled(true);
    options->setType(1);
    options->setDestinationGroupUUID("GROUP");
    options->setRestartedTime(plat::Date(1000.0));
    options->setRestartedListingUUID("LISTING");
    options->setErrorReceived(true);
    options->setErrorString("failed");
    options->setAutorestartOperationQueued(true);

    // Enabled, type and destination group are carried over. Time, listing UUID, error and queued
    // flag are reset, so the copy starts as if it had not been relisted yet.
    auto copy = std::dynamic_pointer_cast<LKAutorestartOptions>(options->copy());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->enabled());
    EXPECT_EQ(copy->type(), 1);
    EXPECT_EQ(copy->destinationGroupUUID(), "GROUP");
    EXPECT_EQ(copy->restartedTime(), std::nullopt);
    EXPECT_EQ(copy->restartedListingUUID(), std::nullopt);
    EXPECT_FALSE(copy->errorReceived());
    EXPECT_EQ(copy->errorString(), std::nullopt);
    EXPECT_FALSE(copy->autorestartOperationQueued());

    options->incrementPersistentReferenceCount();  // as its listing would
    ASSERT_TRUE(options->save());
    const auto key = options->storageKey();
    // Both records are let go before the store is reopened, and the options are then fetched by
    // key.
    options.reset();
    copy.reset();
    auto loaded = std::dynamic_pointer_cast<LKAutorestartOptions>(store.reopen()->objectForStorageKey(key));
    ASSERT_TRUE(loaded);
    // The flag was true when saved and comes back false, whereas the UUID of the relisted listing
    // is stored. A copy drops both, so what is copied and what is stored are separate rules.
    EXPECT_FALSE(loaded->autorestartOperationQueued());
    EXPECT_EQ(loaded->restartedListingUUID(), "LISTING");
}

TEST_F(LKOptionRecordsTest, RelistingDescription) {
    auto options = LKAutorestartOptions::create(store.context());
    // Type 0 has a description, but it is withheld while the options are disabled.
    options->setType(0);
    EXPECT_EQ(options->localizedDescription(), std::nullopt);
    options->setEnabled(true);
    EXPECT_EQ(options->localizedDescription(), "Relist with Changes");
    options->setType(1);
    EXPECT_EQ(options->localizedDescription(), "Relist with Image and Description changes");
    // A type without a text of its own gives null even when enabled.
    options->setType(2);
    EXPECT_EQ(options->localizedDescription(), std::nullopt);
    EXPECT_EQ(options->restartedTimeString(), std::nullopt);
    // Zero is a real point in time and must not be taken for "not set". Only the presence of the
    // text is checked, not its wording.
    options->setRestartedTime(plat::Date(0.0));
    EXPECT_TRUE(options->restartedTimeString().has_value());
}

TEST_F(LKOptionRecordsTest, BuyerRequirementsAndLocationDescriptions) {
    auto requirements = LKEbayBuyerRequirements::create(store.context());
    EXPECT_EQ(requirements->localizedDescription(), "");
    // The switch, the count and the period together produce one part of the description: 2
    // strikes, period 1.
    requirements->setLimitUnpaidItemStrikes(true);
    requirements->setMaximumUnpaidItemStrikesCount(2);
    requirements->setMaximumUnpaidItemStrikesPeriod(1);
    EXPECT_EQ(requirements->localizedDescription(), "2 unpaid item strikes within 1 months.");
    // Parts are joined with a comma in an order of their own: the country rule comes first
    // although it was set last.
    requirements->setRequireShipToCountry(true);
    EXPECT_EQ(requirements->localizedDescription(),
              "Block buyers from countries to which I don\u2019t ship, 2 unpaid item strikes within 1 months.");

    // One row per combination: the postal code appears only when useZip is set and a code exists,
    // and an empty location counts as a missing one, so {"", true, "10115"} gives "10115" without
    // a leading comma.
    struct Case {
        std::optional<std::string> location;
        bool useZip;
        std::optional<std::string> zip;
        const char* text;
    };
    const Case cases[] = {{"Berlin", true, "10115", "Berlin, 10115"}, {std::nullopt, true, "10115", "10115"},
                          {"Berlin", false, "10115", "Berlin"},       {"", true, "10115", "10115"},
                          {"Berlin", true, std::nullopt, "Berlin"},   {std::nullopt, false, std::nullopt, ""}};
    // One record serves all rows, so each row has to set all three fields or it would inherit
    // values from the row before.
    auto location = LKEbayLocationDetails::create(store.context());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        location->setLocation(c.location);
        location->setUseZipPostalCode(c.useZip);
        location->setZipPostalCode(c.zip);
        EXPECT_EQ(location->localizedDescription(), c.text);
    }
}

TEST_F(LKOptionRecordsTest, PaymentOptionsCompareByContent) {
    // Equal contents except for the methods and the container key, the two things the comparisons
    // below vary.
    auto make = [&](std::optional<plat::Array> methods, std::string container) {
        auto p = LKEbayPaymentOptions::create(store.context());
        p->setPaymentInstructions("Pay soon");
        p->setPaymentMethods(std::move(methods));
        p->setSynchContainerStorageKey(std::move(container));
        return p;
    };
    auto a = make(plat::Array{"PayPalAccepted"}, "/obj/A");
    auto b = make(plat::Array{"PayPalAccepted"}, "/obj/B");
    // isEqual() looks at the contents and leaves the container key out: "/obj/A" and "/obj/B" do
    // not matter. isEqualTo() tells the two records apart.
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_FALSE(a->isEqualTo(*b)) << "record identity stays the storage key";
    b->setUseAutoPay(true);
    EXPECT_FALSE(a->isEqual(*b));
    // No list and an empty list are different contents.
    EXPECT_FALSE(make(std::nullopt, "")->isEqual(*make(plat::Array{}, "")));
    // A record of another class is unequal, so the argument's type has to be checked before its
    // fields are read.
    EXPECT_FALSE(a->isEqual(*LKEbayTaxDetails::create(store.context())));
    EXPECT_TRUE(a->usesPayPal());
    EXPECT_FALSE(a->usesPaymentProfile());
}

TEST_F(LKOptionRecordsTest, PaymentSummary) {
    auto p = LKEbayPaymentOptions::create(store.context());
    EXPECT_EQ(p->summaryForSiteID(77), "No options selected");
    // The result follows the order of the site's allowed options, not the order set here, and the
    // code "Unknown" is dropped. Two remain, few enough to be named.
    p->setPaymentMethods(plat::Array{"MoneyXferAccepted", "Unknown", "PayPalAccepted"});
    EXPECT_EQ(p->summaryForSiteID(77), "PayPal, Bank transfer");
    EXPECT_EQ(p->allowedPaymentOptionsForSiteID(77), (std::vector<std::string>{"PayPalAccepted", "MoneyXferAccepted"}));
    // With three allowed methods the names give way to a count.
    p->setPaymentMethods(plat::Array{"COD", "MoneyXferAccepted", "PayPalAccepted"});
    EXPECT_EQ(p->summaryForSiteID(77), "3 options selected");
    // A profile ID comes before the payment methods, which are still set. No name is found for
    // "42", hence the fallback text.
    p->setPaymentProfileID("42");
    EXPECT_EQ(p->summaryForSiteID(77), "Unknown profile");
    EXPECT_EQ(LKEbayPaymentOptions::nameForPaymentOptionCode("COD", 77), "Cash on delivery");
    // Names depend on the site: the same code has one for site 77 and none for site 0.
    EXPECT_EQ(LKEbayPaymentOptions::nameForPaymentOptionCode("COD", 0), std::nullopt);
}

TEST_F(LKOptionRecordsTest, BestOfferAndReturnTexts) {
    auto offer = LKEbayBestOfferOptions::create(store.context());
    // Both switches stay without effect until best offers are enabled as a whole, so the first
    // summary is null.
    offer->setAutoAcceptBestOffer(true);
    offer->setAutoDeclineBestOffer(true);
    EXPECT_EQ(offer->summaryForSiteID(0), std::nullopt);
    offer->setUseBestOffer(true);
    EXPECT_EQ(offer->summaryForSiteID(0), "Automatically Accept/Decline");
    offer->setAutoDeclineBestOffer(false);
    EXPECT_EQ(offer->summaryForSiteID(0), "Automatically Accept");
    // With neither automatic choice left, the summary only says that best offers are on.
    offer->setAutoAcceptBestOffer(false);
    EXPECT_EQ(offer->summaryForSiteID(0), "Enabled");

    offer->setAutoAcceptBestOfferPrice(LKAmount::create(store.context(), 0.0f, "USD"));
    // Setting the currency on the options reaches into a price that already exists: the USD amount
    // now answers EUR.
    offer->setCurrencyCode("EUR");
    EXPECT_EQ(offer->autoAcceptBestOfferPrice()->currencyCode(), "EUR");

    auto returns = LKEbayReturnDetails::create(store.context());
    EXPECT_EQ(returns->policyDescription(), "Returns Not Accepted");
    returns->setReturnsAccepted(true);
    EXPECT_EQ(returns->policyDescription(), "Returns Accepted");
    // The profile ID decides first; returnsAccepted is still true but no longer shows in the text.
    returns->setReturnPolicyProfileID("7");
    EXPECT_EQ(returns->policyDescription(), "Profile Selected");
}

TEST_F(LKOptionRecordsTest, VideoMarkup) {
    auto video = LKYouTubeVideo::create(store.context());
    video->setIdentifier("https://www.youtube.com/watch?v=abc");
    video->setMediaURL("https://www.youtube.com/v/abc");
    video->setMediaType("application/x-shockwave-flash");
    // No size has been set, so 425 by 350 is the default that the markup below uses as well.
    EXPECT_EQ(video->embedSizeString(), "width=\"425\" height=\"350\"");
    // The identifier selects the form of the markup. Here the player address and the type come
    // from the media URL and media type.
    EXPECT_EQ(video->htmlEmbedTag(),
              "<object width=\"425\" height=\"350\">\n"
              "<param name=\"movie\" value=\"https://www.youtube.com/v/abc\"></param>\n"
              "<embed src=\"https://www.youtube.com/v/abc\" type=\"application/x-shockwave-flash\" width=\"425\" "
              "height=\"350\">\n</embed></object>");

    // The media URL still holds the earlier address, but it is not used: the clip number 123456 is
    // taken from the identifier and put into the player address.
    video->setIdentifier("https://vimeo.com/123456");
    // The ampersands are written as entities because the address stands inside an attribute value.
    const std::string player =
        "https://vimeo.com/moogaloop.swf?clip_id=123456&amp;server=vimeo.com&amp;color=00adef&amp;fullscreen=1";
    EXPECT_EQ(video->htmlEmbedTag(),
              "<object width=\"425\" height=\"350\">\n"
              "<param name=\"allowfullscreen\" value=\"true\"/>\n"
              "<param name=\"allowscriptaccess\" value=\"always\"/>\n"
              "<param name=\"movie\" value=\"" + player + "\"/>\n"
              "<embed src=\"" + player + "\"\n"
              "type=\"application/x-shockwave-flash\" allowfullscreen=\"true\" allowscriptaccess=\"always\" "
              "width=\"425\" height=\"350\">\n"
              "</embed></object>");
}

TEST_F(LKOptionRecordsTest, VideoMarkupEscapesAttributeValues) {
    auto video = LKYouTubeVideo::create(store.context());
    // The quote and the angle bracket would end the attribute and the tag, so they have to come
    // out as entities. The type below does the same for an ampersand.
    video->setMediaURL("x\"><script>alert(1)</script>");
    video->setMediaType("a&b");
    // Called directly, as no identifier is set that could select the markup.
    const auto tag = video->youtubeEmbedTag();
    EXPECT_EQ(tag.find("<script>"), std::string::npos);
    EXPECT_NE(tag.find("value=\"x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""), std::string::npos);
    EXPECT_NE(tag.find("type=\"a&amp;b\""), std::string::npos);
    // In this form the text reaches the markup through the identifier instead of the media URL.
    // The check is only that no raw quote stands before "onload", whatever is put in its place.
    video->setIdentifier("https://vimeo.com/1\"onload=\"x");
    EXPECT_EQ(video->htmlEmbedTag().find("\"onload"), std::string::npos);
}

}  // namespace
