// One open old store and the objects read from it or inserted into it: fetching, counting, relationship traversal,
// inserting, deleting and saving in the store's SQLite layout.
#pragma once

#include <array>
#include <bitset>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/QFError.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectModel.h"
#include "platform/coredata/SQLiteDatabase.h"
#include "platform/coredata/StoreLayout.h"

namespace plat::cd {

/// The context of one store file. Made by open(); used from one thread at a time; it owns its SQLite connection and
/// registers each loaded row once (the same object for the same row while someone holds it). Changed objects are
/// held until saved.
class ManagedObjectContext : public std::enable_shared_from_this<ManagedObjectContext> {
public:
    struct Options {
        /// Creates the file with the model's tables when it does not exist.
        bool createIfMissing = false;
        /// After opening read-write (so that a "-wal" file is applied), refuse every write.
        bool queryOnly = false;
        /// Before anything is read, check the file for damage (SQLite's integrity check, entities whose table is
        /// gone, rows of no known entity, missing join tables) and refuse a damaged store with an error.
        bool checkIntegrity = false;
    };

    /// Opens a store of the old layout. Fails with an error for a missing file (NSCocoaErrorDomain 260), a file
    /// that is no SQLite database or no store of this layout (259). Columns and entities the store lacks read as
    /// nil or empty; extra ones are ignored.
    static std::shared_ptr<ManagedObjectContext> open(const std::string& path, std::shared_ptr<ManagedObjectModel> model,
                                                      Options options, QFError* error = nullptr);

    ~ManagedObjectContext();

    const ManagedObjectModel& model() const { return *model_; }
    const std::string& path() const { return db_->path(); }
    const StoreLayout& layout() const { return layout_; }

    /// The matching rows as objects; nil with an error when the store fails (an unknown entity or key is an error,
    /// entities and columns the store lacks are not). Unsaved changes count: objects deleted in this context are
    /// left out, objects inserted into it are added when they match (in sort order; the limit applies after).
    std::optional<std::vector<ManagedObjectPtr>> executeFetchRequest(const FetchRequest& request,
                                                                     QFError* error = nullptr);
    /// The number of rows the request would answer (its limit applied); nil with an error as above.
    std::optional<uint64_t> countForFetchRequest(const FetchRequest& request, QFError* error = nullptr);

    /// The registered object of the ID, or the row read anew; nullptr with an error when the row does not exist.
    ManagedObjectPtr existingObjectWithID(const ObjectID& id, QFError* error = nullptr);
    /// The object of a to-one relationship's primary key (nullptr when the row is gone).
    ManagedObjectPtr objectForPrimaryKey(const EntityDescription& entity, int64_t primaryKey);
    /// The object that the to-one relationship `p` of `source` names by `primaryKey`, as objectForPrimaryKey answers
    /// it. When `source` came from a fetch, the related rows of the objects that follow it in that fetch are read
    /// along with it in one query (more of them as the fetch is walked in order), so that following one relationship
    /// over a fetch's objects does not run one lookup per object.
    ManagedObjectPtr objectForToOne(const ManagedObject& source, const PropertySlot& p, int64_t primaryKey);
    /// The objects of a to-many relationship, by primary key.
    std::vector<ManagedObjectPtr> relatedObjects(const ManagedObject& object, const RelationshipDescription& relationship);

    /// A new object of the entity, saved with the next save(). REQUIRES: the entity exists and is not abstract.
    ManagedObjectPtr insertNewObjectForEntityForName(std::string_view entityName);
    /// Marks a stored object for deletion with the next save(). An object inserted since the last save has no row:
    /// the context forgets it at once (and the many-to-many links that name it), and its values are let go (it
    /// reads as nil from then on), so that nothing of it stays held.
    void deleteObject(const ManagedObjectPtr& object);
    bool hasChanges() const { return !changed_.empty() || !pendingLinks_.empty(); }
    /// Objects changed since the last save that are neither new nor deleted.
    std::vector<ManagedObjectPtr> updatedObjects() const;
    /// Objects inserted since the last save and not deleted.
    std::vector<ManagedObjectPtr> insertedObjects() const;
    /// Writes every change in one transaction. False with an error when the store refuses (nothing is written then).
    bool save(QFError* error = nullptr);
    /// Turns an unchanged object back into a fault: its values (decoded archives included) are let go and read
    /// anew from its row on next use; it stays the object of its row. Changed, inserted and deleted objects are
    /// left as they are. refreshObject:mergeChanges: (NO)
    void refreshObject(const ManagedObjectPtr& object);
    /// Forgets every unchanged object.
    void refreshAllObjects();

    /// The first read of this context that failed (a fetch, a row or a relationship the store could not give), or
    /// an unset error. Readers that answer empty after a failure leave it here, so that whoever must not take
    /// missing data for no data (an import) can tell. noteReadError keeps the first error it is given.
    const QFError& readError() const { return readError_; }
    void noteReadError(const QFError& error);

private:
    friend class ManagedObject;
    /// Prepared statements by SQL text, reused while not in use (row lookups repeat the same few queries).
    struct CachedStatement {
        SQLiteStatement statement;
        bool inUse = false;
    };
    struct SelectPlan {
        std::string columnsSQL;  // "t.Z_PK, t.Z_ENT, t.c1, ..."
        std::unordered_map<int64_t, std::vector<std::pair<int, int>>> slotsByEntityNumber;  // (slot, column index)
        /// Per Z_ENT: the slot states an object starts with (loaded where the plan reads the column or the store
        /// has none).
        std::unordered_map<int64_t, std::vector<uint32_t>> initialStates;
        std::string byPrimaryKeySQL;  // the row of one primary key
        CachedStatement* byPrimaryKeyStatement = nullptr;
        uint64_t generation = 0;  // sum of the slot-usage generations the plan was made for
        bool complete = false;    // reads every column
        int columnCount = 2;      // the columns columnsSQL names
    };
    ManagedObjectContext(std::shared_ptr<ManagedObjectModel> model, std::unique_ptr<SQLiteDatabase> db,
                         StoreLayout layout)
        : model_(std::move(model)), db_(std::move(db)), layout_(std::move(layout)) {}
    /// The columns a fetch of the entity reads: every one the first time the entity is read in this process, then
    /// those of the slots readers have used.
    /// Shared, so that a fetch keeps its plan while a nested fetch replaces it.
    std::shared_ptr<SelectPlan> planFor(const EntityDescription& entity);
    /// Every column of the entity and its sub-entities.
    SelectPlan& completePlanFor(const EntityDescription& entity);
    /// `only`: the names of the properties to read, in place of those readers have used.
    SelectPlan makePlan(const EntityDescription& entity, bool complete,
                        const std::vector<std::string>* only = nullptr);
    /// Reads the values a fetch left out of the object's row.
    void loadMissingValues(ManagedObject& object);
    /// When the object came from a fetch that is being walked in order: reads the rows of the objects of its entity
    /// that follow it in that fetch and still miss values, in one query, and answers whether the object's own row
    /// was among them (when not, its own lookup reads it and reports what went wrong).
    bool loadMissingValuesAhead(ManagedObject& object, const SelectPlan& plan, const EntityMapping& m);
    /// Takes the values of the row under `s` that the object has not read yet ((slot, column) pairs of a plan).
    static void takeMissingValues(ManagedObject& object, SQLiteStatement& s,
                                  const std::vector<std::pair<int, int>>& slots);
    bool buildWhere(const EntityDescription& entity, const std::string& alias, const FetchCondition& condition,
                    std::string& sql, std::vector<Value>& binds, int& aliasCounter, QFError* error);
    std::optional<std::vector<ManagedObjectPtr>> runSelect(const EntityDescription& entity, const std::string& where,
                                                           const std::vector<Value>& binds, const std::string& tail,
                                                           const std::vector<std::string>* only, QFError* error);
    /// The cached statement of `sql` to step, or (while the cached one is being stepped by an outer read, or does
    /// not prepare) `fresh` prepared anew, `cached` then set to nullptr; nullptr with an error when the SQL does not
    /// prepare. Handed back with releaseStatement.
    SQLiteStatement* leaseStatement(CachedStatement*& cached, const std::string& sql, SQLiteStatement& fresh,
                                    QFError* error);
    static void releaseStatement(CachedStatement* cached, SQLiteStatement& statement);
    /// Gives the objects of one fetch their places in it, for reading their related rows together.
    static void rememberBatch(const std::vector<ManagedObjectPtr>& objects);
    /// Reads the rows that the relationship `r` of the batch's objects from `source` on names, when the batch is
    /// being walked in order; the objects are held by the batch until its next read of the relationship.
    void readAhead(const ManagedObject& source, const PropertySlot& p);
    /// The objects of the one-to-many relationship `r` of `object` as its own fetch would give them (by primary
    /// key), when `object` came from a fetch being walked in order and the context has no unsaved changes: read for
    /// the objects that follow it too, in one query, and held until each asks. Nil when they must be fetched alone.
    std::optional<std::vector<ManagedObjectPtr>> relatedObjectsAhead(const ManagedObject& object,
                                                                     const RelationshipDescription& r);
    ManagedObjectPtr materialize(const EntityDescription& entity, SQLiteStatement& s, const SelectPlan& plan);
    Value valueForStore(const ManagedObject& object, const PropertySlot& p) const;
    void noteChanged(ManagedObject& object);
    /// Whether an object matches the conditions by its values in memory (for objects the store has not seen yet).
    static bool matchesInMemory(const ManagedObject& object, const std::vector<FetchCondition>& conditions);
    void addLink(ManagedObject& a, const RelationshipDescription& r, const ManagedObjectPtr& b, bool add);

    std::shared_ptr<ManagedObjectModel> model_;
    std::unique_ptr<SQLiteDatabase> db_;
    StoreLayout layout_;
    std::unordered_map<const EntityDescription*, std::shared_ptr<SelectPlan>> plans_;
    std::unordered_map<const EntityDescription*, SelectPlan> completePlans_;
    std::unordered_map<std::string, CachedStatement> statements_;
    /// The registered objects of each root entity by primary key: keys are mostly dense from 1, so they index a
    /// vector; far-off keys (which a store may hold) go to a map instead of growing the vector.
    class Registry {
    public:
        ManagedObjectPtr find(const EntityDescription* root, int64_t pk) const;
        void set(const EntityDescription* root, int64_t pk, const ManagedObjectPtr& object);
        void erase(const EntityDescription* root, int64_t pk);
        /// Forgets the entry of the key when its object is gone (a live object registered under it stays).
        void eraseExpired(const EntityDescription* root, int64_t pk);
        /// Forgets every entry whose object is gone or passes the test.
        void eraseIf(const std::function<bool(const ManagedObject&)>& test);

    private:
        // The keys of a root are mostly dense from 1, so they are looked up by position: in pages of consecutive
        // keys, each made when one of its keys is first held and let go when it holds none, so that the table
        // stays the size of what is held while a step lets its rows go, not of the highest key ever read.
        static constexpr size_t kPageSlots = 256;
        struct Page {
            std::array<std::weak_ptr<ManagedObject>, kPageSlots> slots;
            std::bitset<kPageSlots> used;  // slots set and not yet cleared
        };
        struct PerRoot {
            std::vector<std::unique_ptr<Page>> pages;  // by key / kPageSlots; null: none of its keys held
            std::unordered_map<int64_t, std::weak_ptr<ManagedObject>> sparse;
            size_t count = 0;
            /// The slot of a key kept by position, or null (no page, or a key kept in `sparse`).
            std::weak_ptr<ManagedObject>* slot(int64_t pk) const;
            /// Forgets the key's slot; its page goes with its last held key.
            void clear(int64_t pk);
        };
        std::unordered_map<const EntityDescription*, PerRoot> roots_;
        const EntityDescription* lastRoot_ = nullptr;
        PerRoot* last_ = nullptr;
        PerRoot& perRoot(const EntityDescription* root);
    };
    Registry registry_;
    std::vector<ManagedObjectPtr> changed_;  // inserted, updated or deleted, in order of first change
    struct Link {
        ManagedObjectPtr a;
        const RelationshipDescription* relationship;
        ManagedObjectPtr b;
        bool add;
    };
    std::vector<Link> pendingLinks_;
    uint64_t nextTemporarySerial_ = 1;
    uint64_t saves_ = 0;  // saves that wrote, so that rows read before one are not taken for the store's after it
    QFError readError_;
};

}  // namespace plat::cd
