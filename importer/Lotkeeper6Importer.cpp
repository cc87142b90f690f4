// The importer protocol's methods, the store set-up and tear-down, and the complete-import driver.
#include "importer/Lotkeeper6Importer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <mutex>

#include "QFKit/NSURL+QFExtensions.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "LK6_Sources/LKEbayItemTransaction.h"
#include "importer/LK6StorePreparation.h"
#include "importer/LKAccountIDMappingManager.h"
#include "importer/LKImportLock.h"
#include "importer/LKImporterProtocol.h"
#include "model/listings/LKListingClasses.h"
#include "model/organisation/LKAddress.h"
#include "model/organisation/LKMailTemplateManager.h"
#include "model/organisation/LKOrganisationClasses.h"
#include "model/organisation/LKTextBlockManager.h"
#include "platform/ClaimedFolder.h"
#include "platform/PropertyList.h"
#include "platform/TypedStream.h"
#include "platform/UserDefaults.h"
#include "platform/ipc/Connection.h"

namespace imp {

namespace {

// The old-store reader's preparation of the process-wide legacy data manager. The manager takes no locks; its
// callers hold the import lock.
class LegacyStorePreparation : public OldStorePreparation {
public:
    std::optional<std::string> lk6DatabasePath() override { return LK6StorePreparation::lk6DatabasePath(); }
    bool prepareAuctionDataManager(Lotkeeper6Importer& importer, QFError* error) override {
        auto manager = legacyDataManager();
        return LK6StorePreparation::prepareAuctionDataManager(
            *manager, importer.dataManager()->tmpFolder(), error,
            [&importer](const std::string& line) { importer.logForFileLogger("%@", line); });
    }
};

// The client's end of the connection, reached through callback frames.
class ConnectionCallbackProxy : public Lotkeeper6ImporterCallbackProtocol {
public:
    explicit ConnectionCallbackProxy(std::weak_ptr<ipc::Connection> connection) : connection_(std::move(connection)) {}
    void updateImporterProgress(double progress) override {
        if (auto c = connection_.lock()) c->sendCallback(kUpdateImporterProgressSelector, {plat::Value(progress)});
    }
    void updateImporterWaiting(bool waiting) override {
        if (auto c = connection_.lock()) c->sendCallback(kUpdateImporterWaitingSelector, {plat::Value(waiting)});
    }

private:
    std::weak_ptr<ipc::Connection> connection_;
};

}  // namespace

}  // namespace imp

const char* const Lotkeeper6Importer::kStepMarkers[kStepCount] = {
    "------------- importing inventory",       "------------- importing listings",
    "------------- importing orders",          "------------- importing paypal transactions",
    "------------- importing smart groups",    "------------- importing ebay messages",
    "------------- importing reports",         "------------- importing scheduler events",
    "------------- importing text blocks",     "------------- importing message templates",
};

namespace {

std::function<void(int)>& phaseObserver() {
    static std::function<void(int)> observer;
    return observer;
}

void observePhase(int phase) {
    if (const auto& observer = phaseObserver()) observer(phase);
}

}  // namespace

void Lotkeeper6Importer::setPhaseObserver(std::function<void(int phase)> observer) {
    phaseObserver() = std::move(observer);
}

Lotkeeper6Importer::Lotkeeper6Importer() : preparation_(std::make_unique<imp::LegacyStorePreparation>()) {
    // The record classes the import writes are known before any store of the process opens.
    static const bool registered = [] {
        lk::registerListingClasses();
        lk::registerOrganisationClasses();
        LKEbayItemTransaction::setAddressStringFormatter(
            [](const sdb::KeyValueCoding& address) { return LKAddress::addressStringFromAddress(address); });
        return true;
    }();
    (void)registered;
}

Lotkeeper6Importer::~Lotkeeper6Importer() {
    if (logController_) logController_->stop();
}

std::shared_ptr<Lotkeeper6Importer> Lotkeeper6Importer::initWithConnection(
    const std::shared_ptr<ipc::Connection>& connection) {
    auto importer = std::make_shared<Lotkeeper6Importer>();
    std::weak_ptr<ipc::Connection> weak = connection;
    importer->setRemoteObjectProxyProvider(
        [weak] { return std::make_shared<imp::ConnectionCallbackProxy>(weak); });
    return importer;
}

void Lotkeeper6Importer::setOldStorePreparation(std::unique_ptr<imp::OldStorePreparation> preparation) {
    preparation_ = std::move(preparation);
}

Lotkeeper6Importer::CallbackProxy Lotkeeper6Importer::remoteObjectProxy() const {
    return proxyProvider_ ? proxyProvider_() : nullptr;
}

std::unique_lock<std::mutex> Lotkeeper6Importer::holdImportLock(const CallbackProxy& proxy) const {
    return LKImportLock::acquire([this, &proxy](bool waiting) {
        if (waiting) logForFileLogger("Waiting for the import of another connection to end");
        if (proxy) proxy->updateImporterWaiting(waiting);
    });
}

void Lotkeeper6Importer::sendProgress(const CallbackProxy& proxy, double progress) const {
    lastSentProgress_ = progress;
    if (proxy) proxy->updateImporterProgress(progress);
}

void Lotkeeper6Importer::sendStepProgress(const CallbackProxy& proxy, double stepProgress, bool always) const {
    const double progress = currentImportProgressWithStepProgress(stepProgress);
    if (always || std::abs(progress - lastSentProgress_) >= kProgressResolution) sendProgress(proxy, progress);
}

std::optional<std::string> Lotkeeper6Importer::lk6DatabasePath() { return preparation_->lk6DatabasePath(); }

std::shared_ptr<LKAuctionDataManager> Lotkeeper6Importer::auctionDataManager() const {
    return auctionDataManager_ ? auctionDataManager_ : preparation_->legacyDataManager();
}

// MARK: protocol methods

void Lotkeeper6Importer::setLoggingEnabled(bool enabled, const std::function<void()>& complete) {
    QF_ASSERT_MSG(complete, "Invalid parameter not satisfying: NULL != complete");
    if (logController_) logController_->stop();
    if (enabled) {
        logController_ = LKFileLogController::initWithFilePath(fileLogPath());
        logForFileLogger("%@ log enabled", "setLoggingEnabled:withCompletionBlock:");
    } else {
        logController_ = nullptr;
    }
    complete();
}

void Lotkeeper6Importer::getUsedLogFilePathWithCompletionBlock(
    const std::function<void(std::optional<std::string>)>& complete) {
    complete(logController_ ? std::optional<std::string>(logController_->filePath()) : std::nullopt);
}

void Lotkeeper6Importer::lookForCompleteDatabaseWithCompletionBlock(const std::function<void(bool)>& complete) {
    QF_ASSERT_MSG(complete, "Invalid parameter not satisfying: NULL != complete");
    complete(lk6DatabasePath().has_value());
}

void Lotkeeper6Importer::readDefaultsFromLotkeeper6WithCompletionBlock(
    const std::function<void(plat::Dictionary)>& complete) {
    QF_ASSERT_MSG(complete, "Invalid parameter not satisfying: NULL != complete");
    // The defaults decode old archives and convert the default shipping options through a store of their own, as
    // an import does.
    auto importing = holdImportLock(remoteObjectProxy());
    complete(migratedDefaultsFromLotkeeper6());
}

void Lotkeeper6Importer::getBusinessProfilesSiteIDsFromLotkeeper6WithCompletionBlock(
    const std::function<void(std::optional<plat::Array>)>& complete) {
    QF_ASSERT_MSG(complete, "Invalid parameter not satisfying: NULL != complete");
    complete(businessProfilesSiteIDs_);
}

void Lotkeeper6Importer::importCompleteDatabaseWithAccountIDMapping(const plat::Value& mapping,
                                                                    const CompleteImportReply& reply) {
    // 1. The callback proxy, taken once; the import lock, held to the end of the call.
    CallbackProxy proxy = remoteObjectProxy();
    auto importing = holdImportLock(proxy);
    // Settings the steps change (an event colour for each scheduler event, for one) are written once at the end.
    plat::UserDefaults::DeferredWrites deferredDefaults(plat::UserDefaults::standardUserDefaults());
    logForFileLogger("------------- complete database import started");

    // 2. A new store with its journal, in a new temporary folder.
    QFError error;
    if (!setupDatabaseAndControllersWithDisabledFullTextIndexer(false, &error)) {
        reply(std::nullopt, nullptr, error);
        return;
    }

    // 3. The old store. A failed preparation leaves nothing set up, so the next call starts afresh.
    if (!preparation_->prepareAuctionDataManager(*this, &error)) {
        logForFileLogger("Error while preparing LK6 database for import: %@",
                         error.isSet() ? plat::Value(error.text()) : plat::Value());
        discardDatabase();
        reply(std::nullopt, nullptr, error);
        return;
    }

    // 4. The client's account mapping and the business-profile sites.
    LKAccountIDMappingManager::registerAccountIDMapping(mapping);
    businessProfilesSiteIDs_ = calculateBusinessProfilesSiteIDs();

    // 5. The ten steps in their order.
    importStep_ = 0;
    static constexpr void (Lotkeeper6Importer::*kSteps[kStepCount])(const CallbackProxy&) = {
        &Lotkeeper6Importer::importInventoryProductsWithDataManager,
        &Lotkeeper6Importer::importTemplatesWithDataManager,
        &Lotkeeper6Importer::importEbayOrdersWithDataManager,
        &Lotkeeper6Importer::importPayPalTransactionsWithDataManager,
        &Lotkeeper6Importer::importSmartGroupsWithDataManager,
        &Lotkeeper6Importer::importEbayMessagesWithDataManager,
        &Lotkeeper6Importer::importEbayReportsWithDataManager,
        &Lotkeeper6Importer::importSchedulerEventsWithDataManager,
        &Lotkeeper6Importer::importTextBlocksWithDataManager,
        &Lotkeeper6Importer::importMailTemplatesWithDataManager,
    };
    for (int i = 0; i < kStepCount; ++i) {
        logForFileLogger("%@", kStepMarkers[i]);
        observePhase(i + 1);
        (this->*kSteps[i])(proxy);
        releaseStepState();
        // A read of the old store that failed is no empty result: the import ends with the error instead of
        // carrying over part of the data under an empty journal.
        if (QFError readError = oldStoreReadError(); readError.isSet()) {
            logForFileLogger("The old store could not be read: %@", readError.text());
            discardDatabase();
            reply(std::nullopt, nullptr, readError);
            return;
        }
    }
    std::string folder = dataManager_->tmpFolder();

    // 6. The full-text phase: the index is built while the records are saved; its progress maps to [10/11, 1].
    observePhase(kFullTextPhase);
    dataManager_->setFullTextProgressBlock([this, proxy](double p) {
        sendProgress(proxy, currentImportProgressWithStepProgress(p));
    });
    const QFError writeError = saveCloseAndReleaseDatabase();
    if (writeError.isSet()) {
        // A store that lost writes is no result: its folder goes, the client gets the store's error.
        logForFileLogger("Error while writing the imported data: %@", plat::Value(writeError.text()));
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        reply(std::nullopt, journal_, writeError);
        return;
    }
    sendProgress(proxy, 1.0);
    incrementImportStepWithCurrentStep(10);

    // 7. The reply: a bookmark of the folder, the journal and the error.
    std::optional<plat::Data> bookmark = securityScopedBookmarkDataWithError(folder, &error);
    reply(bookmark, journal_, bookmark ? QFError() : error);
}

QFError Lotkeeper6Importer::oldStoreReadError() {
    auto manager = auctionDataManager();
    auto context = manager && manager->hasOpenStore() ? manager->managedObjectContext() : nullptr;
    if (!context || !context->readError().isSet()) return QFError();
    const QFError& e = context->readError();
    return QFError("NSCocoaErrorDomain", 259,
                   "The old store could not be read completely, so nothing was imported: " + e.description,
                   {{"NSUnderlyingError", plat::Value(e.domain + " " + std::to_string(e.code))}});
}

// MARK: store set-up

bool Lotkeeper6Importer::setupDatabaseAndControllersWithDisabledFullTextIndexer(bool disable, QFError* error) {
    QF_ASSERT_MSG(!dataManager_, "Data manager already exists");
    journal_ = std::make_shared<LKImporterJournal>();
    // What one import gathers about its listings belongs to that import's store.
    importedAuctionsFolders_.clear();
    itemUniqueIDListingUUIDMapping_.clear();
    listingSmartGroupsToImport_.clear();
    dataManager_ = LKImporterDataManager::create(disable, error);
    if (!dataManager_) return false;
    ruleValueTranslation_ = imp::installRuleValueTranslation();
    imageLibraryManager_ =
        LKImporterImageLibraryManager::create(dataManager_->databaseContext(), dataManager_->tmpFolder());
    listingDataController_ = LKListingDataController::create(dataManager_, imageLibraryManager_);
    schedulerDataController_ = LKSchedulerDataController::create(dataManager_);
    reportDataController_ = LKReportDataController::create(dataManager_);
    orderDataController_ = LKOrdersDataController::create(dataManager_);
    inventoryDataController_ = LKInventoryDataController::create(dataManager_);
    return true;
}

QFError Lotkeeper6Importer::saveCloseAndReleaseDatabase() {
    if (!dataManager_) return QFError();
    const std::shared_ptr<SDBContext> context = dataManager_->databaseContext();
    dataManager_->save();
    dataManager_->writeDatabaseVersion();
    dataManager_->closeDatabase();
    QFError failure = context ? context->writeFailure() : QFError();
    dataManager_->setFullTextProgressBlock(nullptr);
    // The folder is finished: it is the caller's result now, no longer ours to remove if we are killed.
    plat::releaseFolderClaim(dataManager_->tmpFolder());
    dataManager_.reset();
    ruleValueTranslation_.reset();
    return failure;
}

void Lotkeeper6Importer::discardDatabase() {
    if (!dataManager_) return;
    dataManager_->closeDatabase();
    // Nothing of a failed call reaches the client, so its folder goes too.
    std::error_code ec;
    std::filesystem::remove_all(dataManager_->tmpFolder(), ec);
    imageLibraryManager_.reset();
    dataManager_.reset();
    ruleValueTranslation_.reset();
}

// MARK: steps

void Lotkeeper6Importer::releaseStepState() {
    // The member lists of the folders a step filed into grow with the size of the old store; kept to the end of
    // the import they would add up step after step. A folder with unsaved changes is written as it goes.
    for (LKSectionDataController* section :
         std::initializer_list<LKSectionDataController*>{listingDataController_.get(), schedulerDataController_.get(),
                                                         reportDataController_.get(), orderDataController_.get(),
                                                         inventoryDataController_.get()}) {
        if (section) section->releaseLoadedGroups();
    }
    importedAuctionsFolders_.clear();
}

void Lotkeeper6Importer::finishStep(int64_t number, const CallbackProxy& proxy) {
    incrementImportStepWithCurrentStep(number);
    sendProgress(proxy, currentImportProgressWithStepProgress(0.0));
}


std::optional<std::string> Lotkeeper6Importer::lk6CompanionFilePath(const std::string& name) {
    auto store = lk6DatabasePath();
    if (!store) return std::nullopt;
    return (std::filesystem::path(*store).parent_path() / name).string();
}

bool Lotkeeper6Importer::companionFileIsReadable(const std::string& path, const std::string& kind) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return false;  // none: nothing to carry over
    // Read once here (never blocking: a FIFO or device in its place is refused) so that a file that is there but
    // cannot be read is named in the journal, not only in the log.
    constexpr size_t kMaxCompanionFileBytes = 64u * 1024 * 1024;
    QFError error;
    auto bytes = plat::readFile(path, kMaxCompanionFileBytes, &error);
    if (bytes && plat::TypedStreamReader::readRootObject(*bytes, &error)) return true;
    journal_->addItemNotImported(kind, std::filesystem::path(path).filename().string(),
                                 error.isSet() ? error.description : std::string("The file could not be read."));
    return false;
}

void Lotkeeper6Importer::importTextBlocksWithDataManager(const CallbackProxy& proxy) {
    // The old version kept its text blocks in a file beside its store, read in place.
    auto path = lk6CompanionFilePath("Textblocks.lkTextblocks");
    if (path && companionFileIsReadable(*path, "Text blocks"))
        LKTextBlockManager::convertArchiverFileAtPathToDatabaseContext(*path, dataManager_->databaseContext());
    finishStep(8, proxy);
}

void Lotkeeper6Importer::importMailTemplatesWithDataManager(const CallbackProxy& proxy) {
    auto path = lk6CompanionFilePath("Templates.lkMailTemplate");
    if (path && companionFileIsReadable(*path, "Mail templates"))
        LKMailTemplateManager::convertArchiverFileAtPathToDatabaseContext(*path, dataManager_->databaseContext());
    finishStep(9, proxy);
}
