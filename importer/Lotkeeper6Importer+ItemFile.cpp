// The single-item import: a file of items exported by the previous version becomes an exported-listing package made
// through a throw-away store of its own.
#include <filesystem>
#include <unordered_set>

#include "LK6_Sources/LKEbayImage.h"
#include "LK6_Sources/LKEbayItemContainer.h"
#include "LK6_Sources/LKManagedObject.h"
#include "QFKit/NSURL+QFExtensions.h"
#include "importer/LKAccountIDMappingManager.h"
#include "importer/LKImporterProtocol.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKEbayListing.h"
#include "platform/SystemLog.h"

namespace {

/// Takes out of the context the objects inserted into it during the guard's life: the old store's context lives as
/// long as the process and the rows decoded from an exported-items file are never saved, so a service answering one
/// such call after another would otherwise keep every item it has read.
class InsertedRowsRelease {
public:
    explicit InsertedRowsRelease(std::shared_ptr<plat::cd::ManagedObjectContext> context) : context_(std::move(context)) {
        if (!context_) return;
        for (const auto& row : context_->insertedObjects()) before_.insert(row.get());
    }
    ~InsertedRowsRelease() {
        if (!context_) return;
        for (const auto& row : context_->insertedObjects()) {
            if (!before_.contains(row.get())) context_->deleteObject(row);
        }
    }
    InsertedRowsRelease(const InsertedRowsRelease&) = delete;
    InsertedRowsRelease& operator=(const InsertedRowsRelease&) = delete;

private:
    std::shared_ptr<plat::cd::ManagedObjectContext> context_;
    std::unordered_set<const plat::cd::ManagedObject*> before_;
};

}  // namespace

void Lotkeeper6Importer::importItemAtBookmarkData(const std::optional<plat::Data>& bookmarkData,
                                                  const ItemImportReply& reply) {
    // The import lock, held to the end of the call: the items are decoded into the process's old-store context.
    auto importing = holdImportLock(remoteObjectProxy());
    QFError error;
    // 1. A store without a full-text index.
    if (!setupDatabaseAndControllersWithDisabledFullTextIndexer(true, &error)) {
        reply(std::nullopt, error);
        return;
    }
    // 2. The old store's context, into which the exported items are decoded (and never saved).
    if (!preparation_->prepareAuctionDataManager(*this, &error)) {
        discardDatabase();
        reply(std::nullopt, error);
        return;
    }
    // 3. The file.
    auto path = bookmarkData ? URLByResolvingSecurityScopedBookmarkData(*bookmarkData, &error) : std::nullopt;
    if (!path) {
        if (!bookmarkData) error = QFError("NSCocoaErrorDomain", 259, "No bookmark data was given");
        plat::logf("Could not resolve secure bookmark: %@", error);
        discardDatabase();
        reply(std::nullopt, error);
        return;
    }
    // 5. The old items of the file. A file that cannot be read ends the call with its error instead of answering
    // an empty package as if the file had held nothing. They leave the old store's context when the call ends
    // (before the import lock is given back).
    InsertedRowsRelease decodedRows(lk6::managedObjectContextForCoding());
    std::vector<std::string> unreadable;
    auto items = importLK6TemplatesFromFile(*path, &error, &unreadable);
    if (!items) {
        discardDatabase();
        reply(std::nullopt, error);
        return;
    }
    logForFileLogger("%@ imported %ld templates", std::string(kImportItemSelector), static_cast<long>(items->size()));

    // 6. One listing per item, saved.
    LKListingDataController::Listings listings;
    for (const auto& item : *items) {
        auto listing = importListingsFromItem(*item, nullptr, nullptr, nullptr);
        if (!listing) {
            plat::logf("Exported item %@ could not be converted into a listing", item->valueForKey("title"));
            unreadable.push_back("\"" + item->valueForKey("title").stringValue() + "\"");
            continue;
        }
        listing->save();
        listings.push_back(std::move(listing));
        // The pictures are in the image library now; the decoded item keeps no copy of them in memory for the
        // rest of the call.
        for (const auto& row : item->images().value_or(LKEbayItem::Objects{})) {
            if (auto image = std::dynamic_pointer_cast<LKEbayImage>(row)) image->setImage(std::nullopt);
        }
    }

    // 7. The package.
    const std::string package = (std::filesystem::path(dataManager_->tmpFolder()) / "exported_listing.lklisting").string();
    QFError exportError;
    const bool exported = listingDataController_->exportListings(listings, package, &exportError);
    listings.clear();
    if (!exported) {
        plat::logf("Could not export listings: %@", exportError);
        // The client gets the export's own error, and no half-made package stays behind.
        discardDatabase();
        reply(std::nullopt, exportError);
        return;
    }
    // 9-11.
    saveCloseAndReleaseDatabase();
    auto bookmark = securityScopedBookmarkDataWithError(package, &error);
    if (!bookmark) {
        reply(std::nullopt, error);
        return;
    }
    if (!unreadable.empty()) {
        // The package holds what could be read; the client learns what is missing from it.
        std::string names;
        for (const auto& name : unreadable) names += (names.empty() ? "" : ", ") + name;
        reply(bookmark, QFError("LotkeeperErrorDomain", 102,
                                plat::format("%ld of the exported items could not be read and are not in the package: %@",
                                             static_cast<long>(unreadable.size()), names)));
        return;
    }
    reply(bookmark, QFError());
}

std::optional<std::vector<LKEbayItemPtr>> Lotkeeper6Importer::importLK6TemplatesFromFile(
    const std::string& path, QFError* error, std::vector<std::string>* unreadable) {
    // Store category numbers of old archives belong to the default old account.
    lk6::setDefaultOldAccountIDProvider([] { return LKAccountIDMappingManager::defaultAccountIDForSandbox(false); });
    QFError readError;
    std::vector<std::string> unreadableEntries;
    auto containers = lk6::readExportedItemsFile(path, &readError, &unreadableEntries);
    if (!containers) {
        plat::logf("Exception while importing items: %@", readError);
        QFSetError(error, readError);
        return std::nullopt;
    }
    if (unreadable) unreadable->insert(unreadable->end(), unreadableEntries.begin(), unreadableEntries.end());
    std::vector<LKEbayItemPtr> items;
    for (const auto& container : *containers) {
        auto item = container->item();
        if (!item) {
            // Logged by the container's decoder; named so that the caller can say so.
            if (unreadable) {
                const std::string& title = container->unreadableItemTitle();
                unreadable->push_back(title.empty() ? std::string("an item without a readable title")
                                                    : "\"" + title + "\"");
            }
            continue;
        }
        item->setValueForKey("alwaysKeepRunning", plat::Value(false));
        container->importImages();
        items.push_back(std::move(item));
    }
    return items;
}
