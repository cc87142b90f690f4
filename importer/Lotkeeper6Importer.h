// Lotkeeper6Importer: the importer of one connection. It answers the seven methods of the importer protocol, drives
// the complete import (store set-up, old-store preparation, account mapping, the ten steps with their markers and
// progress, the full-text phase, the version attribute, closing, the final progress and the reply) and holds what
// survives between calls on its connection (log controller, business-profile site IDs, journal).
//
// Thread: every method runs on its connection's queue, one call at a time; the full-text progress block runs on the
// indexer's queue and only reads `importStep` and sends the callback. Importers of different connections run at the
// same time, but the complete import, the single-item import and the reading of the old defaults each hold the
// process's import lock (LKImportLock) from start to end, since they read the one old store of the process; a call
// that has to wait for it tells its client so (updateImporterWaiting:).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "LK6_Sources/LKRule.h"
#include "importer/LKFileLogController.h"
#include "importer/LKImporterDataManager.h"
#include "importer/LKImporterImageLibraryManager.h"
#include "importer/LKImporterJournal.h"
#include "model/organisation/LKInventoryDataController.h"
#include "model/organisation/LKListingDataController.h"
#include "model/organisation/LKOrdersDataController.h"
#include "model/organisation/LKReportDataController.h"
#include "model/organisation/LKSchedulerDataController.h"
#include "platform/Date.h"
#include "platform/QFError.h"
#include "platform/Value.h"

namespace ipc {
class Connection;
}
class LKAuctionDataManager;
class LKAmount;
class LKAuctionDataManager;
class LKItemShippingOptions;
class LK6EbayMessage;
class LKEbayItem;
class LKEbayMessage;
class LKEbayReport;
class LKEvent;
class LKEventAction;
class LKFlexibleReport;
class LKInventoryProduct;
class LKEbayListing;
class LKOutlineGroup;
class LKSchedulerEvent;
class LKSmartGroup;
class LKTreeItemGroup;
class SDBContext;
class SDBSmartGroup;
class SDBSortDescriptor;
namespace plat::cd {
class ManagedObject;
}

/// What the client implements: progress of a complete import from 0 to 1. Lotkeeper6ImporterCallbackProtocol
class Lotkeeper6ImporterCallbackProtocol {
public:
    virtual ~Lotkeeper6ImporterCallbackProtocol() = default;
    /// One-way: never waits for the client. updateImporterProgress:
    virtual void updateImporterProgress(double progress) = 0;
    /// One-way: YES when the call waits for another connection's import to end, NO when it goes on.
    virtual void updateImporterWaiting(bool /*waiting*/) {}
};

class Lotkeeper6Importer;

namespace imp {

/// Finding and preparing the old store, supplied by the old-store reader. The importer asks it for the old store's
/// path and to make the legacy data manager ready before the steps read it.
class OldStorePreparation {
public:
    virtual ~OldStorePreparation() = default;
    /// The old store file below the real home folder, worked out anew on every call; nil when there is none.
    /// lk6DatabasePath
    virtual std::optional<std::string> lk6DatabasePath() = 0;
    /// Makes the legacy data manager ready to be read, copying the old store into the importer's temporary folder
    /// when needed. NO with the error, or with none when no old store exists. REQUIRES: the import lock is held
    /// (LKImportLock). prepareAuctionDataManager:
    virtual bool prepareAuctionDataManager(Lotkeeper6Importer& importer, QFError* error) = 0;
    /// The legacy data manager the steps read once it is prepared; the process-wide one by default. The one place
    /// that names the process-wide manager.
    virtual std::shared_ptr<LKAuctionDataManager> legacyDataManager();
};

/// The translations of old account IDs and store category identifiers in the rules of old smart groups, through
/// the account-ID mapping (LKAccountIDMappingManager).
LKRuleValueTranslation ruleValueTranslation();
/// Installs ruleValueTranslation() for the rules of old smart groups until the last token answered is released;
/// importers hold one while their store is open, so that the translation never outlives the imports.
std::shared_ptr<void> installRuleValueTranslation();

}  // namespace imp

class Lotkeeper6Importer : public std::enable_shared_from_this<Lotkeeper6Importer> {
public:
    using CallbackProxy = std::shared_ptr<Lotkeeper6ImporterCallbackProtocol>;
    using CompleteImportReply =
        std::function<void(std::optional<plat::Data> bookmark, std::shared_ptr<LKImporterJournal> journal, QFError)>;
    using ItemImportReply = std::function<void(std::optional<plat::Data> bookmark, QFError)>;

    /// The ten steps in calling order, with their log markers.
    static constexpr int kStepCount = 10;
    static const char* const kStepMarkers[kStepCount];
    /// The phase after the ten steps, in which the store is saved and its full-text index built.
    static constexpr int kFullTextPhase = kStepCount + 1;
    /// The least change of the import's progress (0 to 1) worth a frame within a step: a tenth of a percent.
    static constexpr double kProgressResolution = 0.001;
    /// Called on the importing thread as each phase of a complete import starts: 1 to kStepCount for the steps,
    /// kFullTextPhase for the full-text phase. The service lets tests stop it there. Set before any import runs.
    static void setPhaseObserver(std::function<void(int phase)> observer);

    /// init
    Lotkeeper6Importer();
    /// An importer exported on the connection, which it holds weakly. initWithConnection:
    static std::shared_ptr<Lotkeeper6Importer> initWithConnection(const std::shared_ptr<ipc::Connection>& connection);
    ~Lotkeeper6Importer();

    /// The connection's remote object proxy; tests give one of their own.
    void setRemoteObjectProxyProvider(std::function<CallbackProxy()> provider) { proxyProvider_ = std::move(provider); }
    /// The old store's preparation; the old-store reader's by default.
    void setOldStorePreparation(std::unique_ptr<imp::OldStorePreparation> preparation);

    // The importer protocol. Each method calls its reply exactly once before it returns.
    /// setLoggingEnabled:withCompletionBlock:
    void setLoggingEnabled(bool enabled, const std::function<void()>& complete);
    /// getUsedLogFilePathWithCompletionBlock:
    void getUsedLogFilePathWithCompletionBlock(const std::function<void(std::optional<std::string>)>& complete);
    /// lookForCompleteDatabaseWithCompletionBlock:
    void lookForCompleteDatabaseWithCompletionBlock(const std::function<void(bool)>& complete);
    /// readDefaultsFromLotkeeper6WithCompletionBlock:
    void readDefaultsFromLotkeeper6WithCompletionBlock(const std::function<void(plat::Dictionary)>& complete);
    /// getBusinessProfilesSiteIDsFromLotkeeper6WithCompletionBlock:
    void getBusinessProfilesSiteIDsFromLotkeeper6WithCompletionBlock(const std::function<void(std::optional<plat::Array>)>& complete);
    /// importCompleteDatabaseWithAccountIDMapping:reply:
    void importCompleteDatabaseWithAccountIDMapping(const plat::Value& mapping, const CompleteImportReply& reply);
    /// importItemAtBookmarkData:reply:
    void importItemAtBookmarkData(const std::optional<plat::Data>& bookmark, const ItemImportReply& reply);

    /// The old items of a file of exported items, in file order, with their archived pictures attached; items that
    /// could not be read are named in `unreadable` (by their archived title, else by their place in the file), not
    /// returned. nil with the error when the file cannot be decoded at all. importLK6TemplatesFromFile:
    std::optional<std::vector<std::shared_ptr<LKEbayItem>>> importLK6TemplatesFromFile(
        const std::string& path, QFError* error = nullptr, std::vector<std::string>* unreadable = nullptr);

    // Store set-up and tear-down.
    /// Makes a new journal, a new store in a new temporary folder, its image library manager and the five section
    /// controllers (listings, scheduler, reports, orders, inventory), which prepare their groups in the store.
    /// REQUIRES: no store set up ("Data manager already exists"). NO with an error when the store cannot be made.
    /// setupDatabaseAndControllersWithDisabledFullTextIndexer:
    bool setupDatabaseAndControllersWithDisabledFullTextIndexer(bool disable, QFError* error = nullptr);
    /// Saves, writes the version, closes and releases the store. Answers the first write the store refused since
    /// it was opened (unset when everything reached the disk). saveCloseAndReleaseDatabase
    QFError saveCloseAndReleaseDatabase();
    /// Closes and releases a store that a failed call set up and removes its folder. Nothing when none is set up.
    void discardDatabase();
    LKImporterDataManager* dataManager() const { return dataManager_.get(); }
    std::shared_ptr<LKImporterJournal> journal() const { return journal_; }
    /// The image library of the last store set up, below that store's temporary folder. imageLibraryManager
    std::shared_ptr<LKImporterImageLibraryManager> imageLibraryManager() const { return imageLibraryManager_; }
    // The section controllers of the last store set up; they stay after the store is closed.
    std::shared_ptr<LKListingDataController> listingDataController() const { return listingDataController_; }
    std::shared_ptr<LKSchedulerDataController> schedulerDataController() const { return schedulerDataController_; }
    std::shared_ptr<LKReportDataController> reportDataController() const { return reportDataController_; }
    std::shared_ptr<LKOrdersDataController> orderDataController() const { return orderDataController_; }
    std::shared_ptr<LKInventoryDataController> inventoryDataController() const { return inventoryDataController_; }
    std::optional<plat::Array> businessProfilesSiteIDs() const { return businessProfilesSiteIDs_; }
    std::shared_ptr<LKFileLogController> logController() const { return logController_; }

    // Progress of a complete import.
    int64_t importStep() const { return importStep_; }
    void setImportStep(int64_t step) { importStep_ = step; }
    /// importStep + 1 unless it is already above 10. incrementImportStepWithCurrentStep:
    void incrementImportStepWithCurrentStep(int64_t step);
    /// (progress + importStep) / 11, not clamped. currentImportProgressWithStepProgress:
    double currentImportProgressWithStepProgress(double stepProgress) const;

    // The ten steps; each ends by advancing the step counter and sending its whole-step progress. Each reads the
    // old store through the process-wide legacy data manager and writes through the importer's store.
    void importInventoryProductsWithDataManager(const CallbackProxy& proxy);
    /// The inventory step over the given legacy data manager (the other form uses the process-wide one).
    void importInventoryProductsWithDataManager(LKAuctionDataManager& manager, const CallbackProxy& proxy);
    void importTemplatesWithDataManager(const CallbackProxy& proxy);
    void importEbayOrdersWithDataManager(const CallbackProxy& proxy);
    void importPayPalTransactionsWithDataManager(const CallbackProxy& proxy);
    void importSmartGroupsWithDataManager(const CallbackProxy& proxy);
    void importEbayMessagesWithDataManager(const CallbackProxy& proxy);
    void importEbayReportsWithDataManager(const CallbackProxy& proxy);
    void importSchedulerEventsWithDataManager(const CallbackProxy& proxy);
    void importTextBlocksWithDataManager(const CallbackProxy& proxy);
    void importMailTemplatesWithDataManager(const CallbackProxy& proxy);
    /// The orders step over the given legacy data manager: every old order, newest first, with its sales and
    /// addresses, filed into the orders root group and saved; progress after each order (see sendStepProgress).
    /// importEbayOrdersWithDataManager:callbackProxy:
    void importEbayOrdersWithDataManager(LKAuctionDataManager& dataManager, const CallbackProxy& proxy);
    /// The PayPal step over the given legacy data manager: every old payment saved as a PayPal transaction, filed
    /// into no group; progress after each. importPayPalTransactionsWithDataManager:callbackProxy:
    void importPayPalTransactionsWithDataManager(LKAuctionDataManager& dataManager, const CallbackProxy& proxy);

    // The listing step: the old template tree rebuilt in the listings section, each old item converted.
    /// The step over the given legacy data manager: the old template folders become outline groups of the
    /// listings root (the old trash's members go into the listings trash), each old item a listing, each further
    /// started auction a copy filed by start year and month below a new "Imported Auctions" folder, which ends up
    /// just above the trash. Old smart groups are put aside for the smart-group step. Progress goes to the
    /// connection's proxy after every tenth item. importTemplatesWithDataManager:callbackProxy:
    void importTemplatesWithDataManager(LKAuctionDataManager& manager, const CallbackProxy& proxy);
    /// The walk of one old folder into a new one. REQUIRES: both counts ("NULL != inOutAllCount",
    /// "NULL != inOutCompletedCount"). Each old row is turned back into a fault after use.
    /// importTemplatesFromTreeGroup:templateGroup:auctionsGroup:allItemsCount:completedItemsCount:withDataManager:
    void importTemplatesFromTreeGroup(const LKTreeItemGroup& group, const std::shared_ptr<LKOutlineGroup>& templateGroup,
                                      const std::shared_ptr<LKOutlineGroup>& auctionsGroup, uint64_t* allItemsCount,
                                      uint64_t* completedItemsCount, LKAuctionDataManager& manager);
    /// One old item as a new listing of the import's store, saved but not filed. With a template folder, the
    /// listing takes the live details of the item's last started auction and every earlier one becomes a copy filed
    /// below the auctions folder (nil: directly in it). Without one no auctions are looked up.
    /// importListingsFromItem:templateOutlineGroup:auctionsOutlineGroup:dataManager:
    std::shared_ptr<LKEbayListing> importListingsFromItem(LKEbayItem& item,
                                                          const std::shared_ptr<LKOutlineGroup>& templateGroup,
                                                          const std::shared_ptr<LKOutlineGroup>& auctionsGroup,
                                                          LKAuctionDataManager* manager);
    /// The old auctions started from the item, in starting order; IDs without an auction are skipped.
    /// startedAuctionsFromItem:withDataManager:
    static std::vector<std::shared_ptr<LKEbayItem>> startedAuctionsFromItem(LKEbayItem& item,
                                                                            LKAuctionDataManager& manager);
    /// The listing filled from the item, with this import's journal and item-to-listing map.
    /// updateListing:fromItem:
    void updateListing(LKEbayListing& listing, LKEbayItem& item);
    /// updateBasicValuesInListing:fromItem:
    void updateBasicValuesInListing(LKEbayListing& listing, LKEbayItem& item);
    /// The month folder of an auction copy's start time (made with its year folder when new); the auctions folder
    /// itself for a copy without a start time. destinationGroupForImportedAuction:auctionsGroup:
    std::shared_ptr<LKOutlineGroup> destinationGroupForImportedAuction(
        const LKEbayListing& listing, const std::shared_ptr<LKOutlineGroup>& auctionsGroup);
    /// destinationGroupForImportedAuctionStartedMonth:year:auctionsGroup:
    std::shared_ptr<LKOutlineGroup> destinationGroupForImportedAuctionStartedMonth(
        const std::string& month, const std::string& year, const std::shared_ptr<LKOutlineGroup>& auctionsGroup);
    /// Old item unique ID to the UUID of the listing last made from it. itemUniqueIDListingUUIDMapping
    const plat::Dictionary& itemUniqueIDListingUUIDMapping() const { return itemUniqueIDListingUUIDMapping_; }
    /// The old smart groups met in the template tree, waiting for the smart-group step. listingSmartGroupsToImport
    const plat::Array& listingSmartGroupsToImport() const { return listingSmartGroupsToImport_; }

    // Utilities shared by the steps.
    /// The old store file, or nil. lk6DatabasePath
    std::optional<std::string> lk6DatabasePath();
    /// The file of that name beside the old store file (not its migration copy); nil without an old store.
    std::optional<std::string> lk6CompanionFilePath(const std::string& name);
    /// Whether the companion file beside the old store can be carried over: NO without a journal entry when there is
    /// none, NO with an entry of the kind naming the file when it is there but cannot be read as an archive.
    bool companionFileIsReadable(const std::string& path, const std::string& kind);
    /// The first failed read of the old store's context, as the error a call ends with; unset when none failed.
    QFError oldStoreReadError();
    /// The home folder of the real user (not a sandbox container's). realHomeDirectory
    static std::string realHomeDirectory();
    /// A date from the old version's eBay date text "yyyy-MM-dd HH:mm:ss" (GMT; a " +0000" suffix is cut off); nil
    /// for nil or text that does not parse. dateFromEbayDateString:
    static std::optional<plat::Date> dateFromEbayDateString(const std::optional<std::string>& text);
    /// The value of the longest leading decimal number of the text (after white space) as a 32-bit float; 0 when
    /// there is none or no text.
    static float floatValueOfText(const std::optional<std::string>& text);

    // Money amounts from the old version's values. Each answers a record of the context that is not saved: the
    // caller saves the record that refers to it. An existing amount is updated in place, so its holders keep it.
    /// The first currency of the site's table entry; nil for a site without currencies. currencyCodeForSiteID:
    static std::optional<std::string> currencyCodeForSiteID(int64_t siteID);
    /// amountWithContext:amount:siteID:
    static std::shared_ptr<LKAmount> amountWithContextAmountSiteID(const std::shared_ptr<SDBContext>& context,
                                                                   float amount, int64_t siteID);
    /// amountWithContext:amountString:siteID:
    static std::shared_ptr<LKAmount> amountWithContextAmountStringSiteID(
        const std::shared_ptr<SDBContext>& context, const std::optional<std::string>& amountString, int64_t siteID);
    /// amountWithContext:amount:currencyCode:
    static std::shared_ptr<LKAmount> amountWithContextAmountCurrencyCode(
        const std::shared_ptr<SDBContext>& context, float amount, const std::optional<std::string>& currencyCode);
    /// amountWithContext:amountNumber:currencyCode: (a nil number counts as 0.0)
    static std::shared_ptr<LKAmount> amountWithContextAmountNumberCurrencyCode(
        const std::shared_ptr<SDBContext>& context, const plat::Value& amountNumber,
        const std::optional<std::string>& currencyCode);
    /// Sets an existing amount to the text's value in the site's first currency, or makes a new one.
    /// createOrUpdateAmount:withContext:amountString:siteID:
    static std::shared_ptr<LKAmount> createOrUpdateAmountWithContextAmountStringSiteID(
        const std::shared_ptr<LKAmount>& amount, const std::shared_ptr<SDBContext>& context,
        const std::optional<std::string>& amountString, int64_t siteID);
    /// createOrUpdateAmount:withContext:amountNumber:siteID:
    static std::shared_ptr<LKAmount> createOrUpdateAmountWithContextAmountNumberSiteID(
        const std::shared_ptr<LKAmount>& amount, const std::shared_ptr<SDBContext>& context,
        const plat::Value& amountNumber, int64_t siteID);
    /// createOrUpdateAmount:withContext:amountNumber:currencyCode:
    static std::shared_ptr<LKAmount> createOrUpdateAmountWithContextAmountNumberCurrencyCode(
        const std::shared_ptr<LKAmount>& amount, const std::shared_ptr<SDBContext>& context,
        const plat::Value& amountNumber, const std::optional<std::string>& currencyCode);
    /// The value of a number as a 32-bit float; 0 for nil or a value that is no number.
    static float floatValueOfNumber(const plat::Value& number);
    /// The one way the steps turn an old money value into an amount in the site's first currency, updating an
    /// existing amount in place or making one: a text by the text rule of floatValueOfText ("4,50" reads 4.0: the
    /// comma ends the number), a number (stores that kept one) by its value, anything else 0.0.
    static std::shared_ptr<LKAmount> createOrUpdateAmountWithContextAmountValueSiteID(
        const std::shared_ptr<LKAmount>& amount, const std::shared_ptr<SDBContext>& context, const plat::Value& value,
        int64_t siteID);
    /// The amount a record is given for an old money value: as createOrUpdateAmountWithContextAmountValueSiteID,
    /// except that a value of exactly 0.0 with no amount to update gives none. An amount of 0.0 is stored as no amount
    /// (its holder is written without it and it is deleted again), and every reader takes a missing amount as 0.0,
    /// so making one would only cost writes.
    static std::shared_ptr<LKAmount> heldAmountWithContextAmountValueSiteID(const std::shared_ptr<LKAmount>& amount,
                                                                            const std::shared_ptr<SDBContext>& context,
                                                                            const plat::Value& value, int64_t siteID);
    /// The same for an old number in a given currency (createOrUpdateAmountWithContextAmountNumberCurrencyCode).
    static std::shared_ptr<LKAmount> heldAmountWithContextAmountNumberCurrencyCode(
        const std::shared_ptr<LKAmount>& amount, const std::shared_ptr<SDBContext>& context,
        const plat::Value& amountNumber, const std::optional<std::string>& currencyCode);

    // Pictures of old items and inventory products as saved listing pictures of the import's store, their files
    // copied into the import's image library (importer/Lotkeeper6Importer+Images.cpp). A picture that cannot be
    // carried over is logged and left out without a gap; the others keep their order.
    /// The item's own pictures (not its inventory product's); nil when reading them failed. `somePicturesLeftOut`
    /// (when given) tells whether any picture could not be carried over, so that the caller can report the listing.
    /// listingImagesForItem:
    std::optional<plat::Array> listingImagesForItem(LKEbayItem& item, bool* somePicturesLeftOut = nullptr);
    /// The product's pictures by index. listingImagesForInventoryProduct:
    plat::Array listingImagesForInventoryProduct(const LKInventoryProduct& product);
    /// Old pictures (LKEbayImage rows) converted in order; the description names their owner in log lines.
    /// listingImagesFromLK6Images:imagesDescriptionForLogging:
    /// `leftOut` (when given) receives the number of pictures that could not be carried over.
    plat::Array listingImagesFromLK6Images(const std::vector<std::shared_ptr<plat::cd::ManagedObject>>& images,
                                           const std::string& description, size_t* leftOut = nullptr);

    /// The service's log file: Application Support folder + "Logs" (made when missing) + "lk6-import.log". fileLogPath
    static std::string fileLogPath();

    /// The old version's preferences that carry over: the keys of the bundle's "PreferencesWhitelist" and those
    /// beginning with "PayPalEmailAddressPrefix". migratedDefaultsFromLotkeeper6
    plat::Dictionary migratedDefaultsFromLotkeeper6();
    /// Adds "defaultShippingJSONData": the old default shipping options of the defaults' site (0 without "siteID")
    /// converted into the new form, as the deep JSON of the record tree. addShippingOptionsToDefaults:
    void addShippingOptionsToDefaults(plat::Dictionary& defaults);
    /// The old default shipping options of the site, kept beside the old store; the starting options of a new item
    /// when there is no file, it cannot be decoded, or it is of a later format. defaultShippingOptionsForSiteID:
    std::shared_ptr<LKItemShippingOptions> defaultShippingOptionsForSiteID(int64_t siteID);
    /// The distinct eBay site IDs of the old business-policy profiles. calculateBusinessProfilesSiteIDs
    plat::Array calculateBusinessProfilesSiteIDs();
    /// The distinct site IDs, in the order first met, of the profiles archived in the file; empty when the file is
    /// missing, no keyed archive, or its root is no collection of profiles.
    static plat::Array businessProfilesSiteIDsFromFile(const std::string& path);

    /// The old store the steps read, and the only way the importer reaches it: the preparation's legacy data manager
    /// (the process-wide one) unless another was set (tests do). REQUIRES: the import lock is held while it is read.
    std::shared_ptr<LKAuctionDataManager> auctionDataManager() const;
    void setAuctionDataManager(std::shared_ptr<LKAuctionDataManager> manager) {
        auctionDataManager_ = std::move(manager);
    }
    /// The same two collections to change (tests fill them as the listing step would).
    plat::Dictionary& itemUniqueIDListingUUIDMapping() { return itemUniqueIDListingUUIDMapping_; }
    plat::Array& listingSmartGroupsToImport() { return listingSmartGroupsToImport_; }

    /// The date of a value; nil for any other value.
    static std::optional<plat::Date> optionalDate(const plat::Value& value);

    // eBay messages (importer/Lotkeeper6Importer+Messages.cpp).
    /// Copies the old message's values into the new one and saves it recursively. updateEbayMessage:fromLK6EbayMessage:
    static void updateEbayMessage(LKEbayMessage& message, const LK6EbayMessage& old);

    // Reports (importer/Lotkeeper6Importer+Reports.cpp).
    /// Walks an old report group into a new one, counting the reports imported. REQUIRES: both counts.
    /// importReportsFromTreeGroup:intoOutlineGroup:allReportsCount:completedReportsCount:
    void importReportsFromTreeGroup(const LKTreeItemGroup& group, const std::shared_ptr<LKOutlineGroup>& into,
                                    uint64_t* inOutAllCount, uint64_t* inOutCompletedCount);
    /// A new saved report with the old report's values and one property per old key path.
    /// importEbayReportFromFlexibleReport:
    std::shared_ptr<LKEbayReport> importEbayReportFromFlexibleReport(LKFlexibleReport& old);

    // Scheduler events (importer/Lotkeeper6Importer+Scheduler.cpp).
    /// Walks an old event group into a new one (the old trash into the section's trash). REQUIRES: both counts.
    /// importSchedulerEventsFromTreeGroup:intoOutlineGroup:allEventsCount:completedEventsCount:
    void importSchedulerEventsFromTreeGroup(const LKTreeItemGroup& group, const std::shared_ptr<LKOutlineGroup>& into,
                                            uint64_t* inOutAllCount, uint64_t* inOutCompletedCount);
    /// A new saved event, switched off, with an action for every old action whose item became a listing; an event
    /// that was switched on goes into the journal. importSchedulerEventFromEvent:
    std::shared_ptr<LKSchedulerEvent> importSchedulerEventFromEvent(LKEvent& old);
    /// The latest upload of the action's item by this event; nil when none is recorded.
    /// uploadDateForEventAction:forEvent:
    static std::optional<plat::Date> uploadDateForEventAction(const LKEventAction& action, LKEvent& event);

    // Smart groups (importer/Lotkeeper6Importer+SmartGroups.cpp).
    /// A new saved smart group over listings, neither filed nor registered; nil, logged and listed in the journal,
    /// for a group of sales, one whose rule has no predicate or one whose rule tests a key a listing does not have.
    /// importListingSmartGroup:
    std::shared_ptr<SDBSmartGroup> importListingSmartGroup(const LKSmartGroup& group);
    /// The two ascending descriptors of an old sort selector; empty for none. sortDescriptorsFromSortSelector:
    static std::vector<std::shared_ptr<SDBSortDescriptor>> sortDescriptorsFromSortSelector(
        const std::optional<std::string>& selector);
    /// supportedListingPredicateKeyPaths
    static const std::vector<std::string>& supportedListingPredicateKeyPaths();
    /// The kind under which the journal lists old smart groups that were not carried over.
    static constexpr const char* kSmartGroupJournalKind = "Smart Group";

    /// Writes the message to the system log only while logging is enabled. logForFileLogger:
    template <class... Args>
    void logForFileLogger(std::string_view format, const Args&... args) const {
        if (logController_) plat::logf(format, args...);
    }

private:
    /// What differs between the walks of the old report and event trees (importer/LKOldTreeWalk.h).
    struct OldTreeWalk;
    /// The one walk of an old report or event tree into its section. REQUIRES: both counts.
    void importOldTreeGroup(const OldTreeWalk& walk, const LKTreeItemGroup& group,
                            const std::shared_ptr<LKOutlineGroup>& into, uint64_t* inOutAllCount,
                            uint64_t* inOutCompletedCount);
    void finishStep(int64_t number, const CallbackProxy& proxy);
    /// After a step of the complete import: the sections let go of the groups they loaded, the importer of the
    /// auction folders it made.
    void releaseStepState();
    /// Lists an old smart group that was not carried over in the journal, with the reason's word.
    void smartGroupNotImported(const LKSmartGroup& group, const char* reason);
    /// One old product as an inventory item filed into the root group; a product that fails is logged and skipped.
    void importInventoryProduct(const std::shared_ptr<plat::cd::ManagedObject>& row, size_t position,
                                const std::shared_ptr<LKOutlineGroup>& root);
    void sendProgress(const CallbackProxy& proxy, double progress) const;
    /// Progress within the running step (0 to 1). A step over thousands of records would send a frame per record
    /// while the client's bar moves by less than a mark, each frame encoded, written and read; so a frame goes out
    /// only when it moves the import's progress by at least kProgressResolution from the last frame sent, and always
    /// when `always` (a step's first and last record).
    void sendStepProgress(const CallbackProxy& proxy, double stepProgress, bool always) const;
    /// The process's import lock (LKImportLock), the proxy told while the call waits for it.
    [[nodiscard]] std::unique_lock<std::mutex> holdImportLock(const CallbackProxy& proxy) const;
    /// After each member of an old tree: the step progress completed / all, when completed is a non-zero multiple
    /// of ten.
    void sendTreeWalkProgress(const CallbackProxy& proxy, uint64_t completed, uint64_t all) const;
    /// The class name of an old tree member, for the log line of a member a walk does not know.
    static std::string classNameOfTreeMember(const plat::Value& member);
    CallbackProxy remoteObjectProxy() const;

    std::function<CallbackProxy()> proxyProvider_;
    std::unique_ptr<imp::OldStorePreparation> preparation_;
    std::shared_ptr<LKFileLogController> logController_;
    std::shared_ptr<LKImporterDataManager> dataManager_;
    std::shared_ptr<LKImporterJournal> journal_;
    std::shared_ptr<LKImporterImageLibraryManager> imageLibraryManager_;
    std::shared_ptr<LKListingDataController> listingDataController_;
    std::shared_ptr<LKSchedulerDataController> schedulerDataController_;
    std::shared_ptr<LKReportDataController> reportDataController_;
    std::shared_ptr<LKOrdersDataController> orderDataController_;
    std::shared_ptr<LKInventoryDataController> inventoryDataController_;
    std::optional<plat::Array> businessProfilesSiteIDs_;
    std::atomic<int64_t> importStep_{0};
    // The value of the last progress frame sent; the full-text indexer's thread sends frames too.
    mutable std::atomic<double> lastSentProgress_{-1.0};
    plat::Array listingSmartGroupsToImport_;
    plat::Dictionary itemUniqueIDListingUUIDMapping_;
    /// The year and month folders below "Imported Auctions" of the import under way, by year or "year-month".
    std::unordered_map<std::string, std::shared_ptr<LKOutlineGroup>> importedAuctionsFolders_;
    std::shared_ptr<LKAuctionDataManager> auctionDataManager_;
    /// Held while a store is set up: the rule value translation of old smart groups is installed meanwhile.
    std::shared_ptr<void> ruleValueTranslation_;
};
