// The legacy data manager: the model, the open store, error notifications and saving.
#include "LK6_Sources/LKAuctionDataManager.h"

#include "LK6_Sources/LKLegacyObjectFactory.h"

#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "platform/Bundle.h"
#include "platform/SystemLog.h"
#include "platform/coredata/StoreErrorObject.h"

using namespace plat;

std::shared_ptr<LKAuctionDataManager> LKAuctionDataManager::sharedLKAuctionDataManager() {
    static std::once_flag once;
    static std::shared_ptr<LKAuctionDataManager> shared;
    std::call_once(once, [] { shared = create(); });
    return shared;
}

std::shared_ptr<LKAuctionDataManager> LKAuctionDataManager::create() {
    return std::shared_ptr<LKAuctionDataManager>(new LKAuctionDataManager());
}

LKAuctionDataManager::~LKAuctionDataManager() = default;

std::optional<std::string> LKAuctionDataManager::databasePath() const {
    std::lock_guard lock(pathMutex_);
    return databasePath_;
}

void LKAuctionDataManager::setDatabasePath(std::optional<std::string> path) {
    std::lock_guard lock(pathMutex_);
    databasePath_ = std::move(path);
}

Date LKAuctionDataManager::lastItemDatabaseChangeDate() const {
    std::lock_guard lock(pathMutex_);
    return lastItemDatabaseChangeDate_;
}

Dictionary LKAuctionDataManager::persistentStoreOptions() {
    return Dictionary{{"NSMigratePersistentStoresAutomaticallyOption", Value(true)},
                      {"NSInferMappingModelAutomaticallyOption", Value(true)}};
}

std::shared_ptr<cd::ManagedObjectModel> LKAuctionDataManager::managedObjectModel() {
    if (model_) return model_;
    QFError error;
    auto path = Bundle::mainBundle().pathForResource("Lotkeeper", "momd");
    auto model = path ? cd::ManagedObjectModel::modelFromFile(*path, &error) : nullptr;
    if (!model) {
        if (!path) error = QFError("NSCocoaErrorDomain", 4, "The model resource \"Lotkeeper.momd\" is missing.");
        NotificationCenter::defaultCenter().post(kLKDatabaseErrorOccuredNotification, this,
                                                 {{"error", cd::StoreErrorObject::valueWithError(error)}},
                                                 Value(std::static_pointer_cast<Object>(shared_from_this())));
        return nullptr;
    }
    for (const auto& [entity, cls] : {std::pair{"EbayOrder", "LK6EbayOrder"}, {"EbayMessage", "LK6EbayMessage"},
                                      {"PayPalTransaction", "LK6PayPalTransaction"}, {"Address", "LK6Address"}}) {
        model->setClassNameForEntity(entity, cls);
    }
    model->setObjectFactory(lk6::legacyObjectFactory());
    model->setValueTransformer(lk6::legacyValueTransformer());
    model_ = std::move(model);
    return model_;
}

std::shared_ptr<cd::ManagedObjectContext> LKAuctionDataManager::managedObjectContext() {
    if (context_) return context_;
    auto model = managedObjectModel();
    if (!model) return nullptr;
    QFError error;
    auto path = databasePath();
    std::shared_ptr<cd::ManagedObjectContext> context;
    if (!path || path->empty()) {
        error = QFError("NSCocoaErrorDomain", 4, "No path is set for the old store.");
    } else {
        // Read-write so that a "-wal" file beside the copy is applied; no write reaches the file afterwards.
        //
        // No store migration happens here, and so there is no relationship-migration operation
        // (destinationInstancesForSourceRelationshipNamed:sourceInstances:) to install for one: the old-store layer
        // reads a store of any model version of the old layout as it is (columns and entities it lacks read as nil
        // or empty, extra ones are ignored, shared columns are found by inspecting the rows), so there is no
        // mapping model whose expressions could call such an operation. persistentStoreOptions() keeps the options
        // the old application passed, for callers that ask for them.
        context = cd::ManagedObjectContext::open(*path, model,
                                                 {.queryOnly = !writable_, .checkIntegrity = checksForDamage_}, &error);
    }
    if (!context) {
        NotificationCenter::defaultCenter().post(kLKDatabaseErrorOccuredNotification, this,
                                                 {{"error", cd::StoreErrorObject::valueWithError(error)}},
                                                 Value(std::static_pointer_cast<Object>(shared_from_this())));
        return nullptr;
    }
    context_ = std::move(context);
    std::weak_ptr<LKAuctionDataManager> weak = std::static_pointer_cast<LKAuctionDataManager>(shared_from_this());
    errorObservation_ = NotificationCenter::defaultCenter().addObserver(
        kLKDatabaseErrorOccuredNotification, nullptr, [weak](const Notification& n) {
            if (auto self = weak.lock()) self->databaseErrorOccured(n);
        });
    return context_;
}

void LKAuctionDataManager::databaseErrorOccured(const Notification& notification) {
    logf("databaseErrorOccured: %@", notification.objectValue);
}

void LKAuctionDataManager::postErrorOccurredNotificationForError(const QFError& error) {
    if (context_) context_->noteReadError(error);
    Value object = cd::StoreErrorObject::valueWithError(error);
    NotificationCenter::defaultCenter().post(kLKDatabaseErrorOccuredNotification, object.object()->get(), {}, object);
}

bool LKAuctionDataManager::saveManagedObjectContext(QFError* error) {
    if (!context_) return true;
    for (const auto& o : context_->updatedObjects()) {
        if (o->entity().name == "EbayItem") {
            NotificationCenter::defaultCenter().post(kLKDataManagerSavedTemplateNotification, o.get(), {}, Value(o));
        }
    }
    if (!context_->hasChanges()) return true;
    QFError saveError;
    if (context_->save(&saveError)) return true;
    if (error) {
        *error = saveError;
        logf("Error while saving context: %@", saveError);
    }
    return false;
}
