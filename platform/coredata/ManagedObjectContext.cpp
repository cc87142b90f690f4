// Fetching, traversal and saving over a store of the old SQLite layout.
#include "platform/coredata/ManagedObjectContext.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <ranges>
#include <set>

#include "platform/PropertyList.h"
#include "platform/SystemLog.h"
#include "platform/Uuid.h"
#include "platform/coredata/StoreIntegrity.h"

namespace plat::cd {

namespace {

const char* kSqlTypes[] = {"VARCHAR", "INTEGER", "INTEGER", "INTEGER", "FLOAT", "FLOAT", "DECIMAL",
                           "INTEGER", "TIMESTAMP", "BLOB", "BLOB"};

/// Case and diacritic folding of the "[cd]" string comparisons.
std::string foldText(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (U_SUCCESS(status)) s = nfd->normalize(s, status);
    icu::UnicodeString out;
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
        i += U16_LENGTH(c);
    }
    out.foldCase();
    std::string result;
    out.toUTF8String(result);
    return result;
}

void sqlFold(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string folded = foldText(std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
    sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

Value readColumn(SQLiteStatement& s, int i, const PropertySlot& p) {
    int type = s.columnType(i);
    if (type == SQLITE_NULL) return {};
    if (p.relationship) return Value(Number::fromInt64(s.columnInt64(i)));
    switch (p.attribute->type) {
        case AttributeType::String:
            return Value(s.columnText(i));
        case AttributeType::Integer16:
            return Value(Number::fromShort(static_cast<int16_t>(s.columnInt64(i))));
        case AttributeType::Integer32:
            return Value(Number::fromInt(static_cast<int32_t>(s.columnInt64(i))));
        case AttributeType::Integer64:
            return Value(Number::fromInt64(s.columnInt64(i)));
        case AttributeType::Boolean:
            return Value(Number::fromBool(s.columnInt64(i) != 0));
        case AttributeType::Float:
            return Value(Number::fromFloat(static_cast<float>(s.columnDouble(i))));
        case AttributeType::Double:
        case AttributeType::Decimal:
            return Value(Number::fromDouble(s.columnDouble(i)));
        case AttributeType::Date:
            return Value(Date(s.columnDouble(i)));
        case AttributeType::Binary:
        case AttributeType::Transformable:
            return type == SQLITE_BLOB ? Value(s.columnBlob(i)) : Value(Data());
    }
    return {};
}

std::string q(std::string_view name) { return SQLiteDatabase::quote(name); }

/// Related rows read ahead at once: the first read of a fetch's relationship, and the most one read takes as the
/// reads double while the fetch is walked in order (a bound on the rows held ahead of need).
constexpr size_t kFirstReadAhead = 16;
constexpr size_t kMostReadAhead = 512;
/// The most objects whose own rows, or whose to-many related rows, one read takes ahead of need: those rows are
/// larger and more numerous than the one row of a to-one relationship, and are held until asked for.
constexpr size_t kMostRowsAhead = 64;

/// The condition on a column that one read of several keys puts in its statement: keys mostly dense (rows written
/// together) as one range, skipping the rows between them (`range`: the caller drops rows of other keys), others
/// as a list with one place per power of two of keys (the places no key takes stay NULL, which matches nothing),
/// so that a few statements serve reads of every size.
struct KeyCondition {
    bool range = false;
    std::string sql;  // "BETWEEN ? AND ?" or "IN (?, ...)"
};

KeyCondition keyConditionFor(const std::vector<int64_t>& sortedKeys, bool rangeAllowed) {
    KeyCondition c;
    c.range = rangeAllowed && static_cast<uint64_t>(sortedKeys.back()) - static_cast<uint64_t>(sortedKeys.front()) <
                                  2 * sortedKeys.size();
    if (c.range) {
        c.sql = "BETWEEN ? AND ?";
        return c;
    }
    c.sql = "IN (?";
    for (size_t n = std::bit_ceil(sortedKeys.size()); n > 1; --n) c.sql += ", ?";
    c.sql += ")";
    return c;
}

void bindKeys(SQLiteStatement& s, const KeyCondition& c, const std::vector<int64_t>& sortedKeys) {
    if (c.range) {
        s.bindInt64(1, sortedKeys.front());
        s.bindInt64(2, sortedKeys.back());
        return;
    }
    for (size_t k = 0; k < sortedKeys.size(); ++k) s.bindInt64(static_cast<int>(k) + 1, sortedKeys[k]);
}

}  // namespace

/// The objects one fetch answered, by primary key in the fetch's order, and for each to-one relationship read over
/// them how far its related rows were read ahead. Held by those objects; it holds the related objects of its last
/// read of each relationship (objects made after it, so that holding never forms a loop).
struct FetchBatch {
    struct ReadAhead {
        const RelationshipDescription* relationship = nullptr;
        size_t begin = 0, end = 0;  // the places whose related rows the last read covered
        size_t size = 0;            // the rows the last read asked for
        /// The objects of the last read, by primary key, until each is asked for: from then on whoever asked holds
        /// it, as one looked up by itself.
        std::vector<int64_t> heldKeys;
        std::vector<ManagedObjectPtr> held;
        /// Of a to-many relationship: the objects read for each owner (by the owner's primary key, sorted) until
        /// the owner asks for them once, and the saves of the context when they were read.
        std::vector<int64_t> ownerKeys;
        std::vector<std::optional<std::vector<ManagedObjectPtr>>> lists;
        uint64_t saves = 0;

        /// Whether a read from place `at` is due: the walk has come to the end of the last read. Not due when the
        /// last read covered the place already, nor while the walk is out of order (it then starts anew from
        /// `at`). A due read takes twice as many places as the last one, up to `most`.
        bool dueAt(size_t at, size_t most) {
            if (at >= begin && at < end) return false;
            if (at < end || at > end + std::max(size, kFirstReadAhead)) {
                begin = at;
                end = at + 1;
                size = 0;
                return false;
            }
            size = size == 0 ? kFirstReadAhead : std::min(size * 2, most);
            return true;
        }
    };
    const EntityDescription* root = nullptr;
    std::vector<int64_t> keys;
    std::vector<ReadAhead> reads;

    /// Lets go of the object of `primaryKey` that the last read of the relationship holds, if any.
    void handOver(const RelationshipDescription* r, int64_t primaryKey) {
        for (ReadAhead& read : reads) {
            if (read.relationship != r) continue;
            auto at = std::lower_bound(read.heldKeys.begin(), read.heldKeys.end(), primaryKey);
            if (at != read.heldKeys.end() && *at == primaryKey) read.held[at - read.heldKeys.begin()].reset();
            return;
        }
    }

    ReadAhead& readFor(const RelationshipDescription* r) {
        for (ReadAhead& read : reads) {
            if (read.relationship == r) return read;
        }
        reads.emplace_back();
        reads.back().relationship = r;
        return reads.back();
    }
};

std::shared_ptr<ManagedObjectContext> ManagedObjectContext::open(const std::string& path,
                                                                 std::shared_ptr<ManagedObjectModel> model,
                                                                 Options options, QFError* error) {
    QF_PARAM_ASSERT(model != nullptr);
    struct stat st{};
    bool creating = options.createIfMissing && ::stat(path.c_str(), &st) != 0;
    auto db = SQLiteDatabase::open(path, creating ? SQLiteDatabase::Mode::Create : SQLiteDatabase::Mode::ReadWrite,
                                   error);
    if (!db) return nullptr;
    sqlite3_create_function_v2(db->handle(), "lk_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sqlFold,
                               nullptr, nullptr, nullptr);
    if (creating) {
        StoreLayout layout = StoreLayout::forNewStore(*model);
        std::string sql = "PRAGMA journal_mode=WAL; BEGIN;"
                          "CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, "
                          "Z_MAX INTEGER);"
                          "CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);";
        for (const EntityDescription* e : model->entities()) {
            if (e->parent) continue;
            const EntityMapping& m = layout.mapping(*e);
            std::string cols = "Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER";
            std::set<std::string> seen;
            std::vector<std::string> indexed;
            for (const EntityDescription* sub : e->selfAndSubentities()) {
                const EntityMapping& sm = layout.mapping(*sub);
                for (const PropertySlot& p : sub->slots()) {
                    const std::string& c = sm.slotColumns[p.slot];
                    if (c.empty() || !seen.insert(c).second) continue;
                    cols += ", " + q(c) + " " +
                            (p.attribute ? kSqlTypes[static_cast<int>(p.attribute->type)] : "INTEGER");
                    if (p.relationship) indexed.push_back(c);
                }
            }
            sql += "CREATE TABLE " + q(m.table) + " (" + cols + ");";
            sql += "CREATE INDEX " + q(m.table + "_Z_ENT") + " ON " + q(m.table) + " (Z_ENT);";
            for (const auto& c : indexed) {
                sql += "CREATE INDEX " + q(m.table + "_" + c + "_INDEX") + " ON " + q(m.table) + " (" + q(c) + ");";
            }
        }
        std::set<std::string> joinTables;
        for (const EntityDescription* e : model->entities()) {
            for (const auto& r : e->relationships) {
                const JoinMapping* j = layout.join(r);
                if (!j || !joinTables.insert(j->table).second) continue;
                sql += "CREATE TABLE " + q(j->table) + " (" + q(j->selfColumn) + " INTEGER, " + q(j->otherColumn) +
                       " INTEGER, PRIMARY KEY (" + q(j->selfColumn) + ", " + q(j->otherColumn) + "));";
                sql += "CREATE INDEX " + q(j->table + "_" + j->otherColumn + "_INDEX") + " ON " + q(j->table) + " (" +
                       q(j->otherColumn) + ", " + q(j->selfColumn) + ");";
            }
        }
        if (!db->exec(sql + "COMMIT;", error)) return nullptr;
        auto insertEntity = db->prepare("INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES (?, ?, ?, 0)");
        Dictionary hashes;
        for (const EntityDescription* e : model->entities()) {
            insertEntity.bindInt64(1, e->modelNumber);
            insertEntity.bind(2, Value(e->name));
            insertEntity.bindInt64(3, e->parent ? e->parent->modelNumber : 0);
            insertEntity.step();
            insertEntity.reset();
            std::string text = e->name;
            for (const auto& p : e->slots()) text += "," + (p.attribute ? p.attribute->name : p.relationship->name);
            hashes[e->name] = Value(Data(text.begin(), text.end()));
        }
        Dictionary metadata{{"NSStoreType", Value("SQLite")},
                            {"NSPersistenceFrameworkVersion", Value(Number::fromInt64(866))},
                            {"NSStoreModelVersionHashes", Value(std::move(hashes))},
                            {"NSStoreModelVersionIdentifiers", Value(Array{Value(model->name())})}};
        auto plist = dataFromPropertyList(Value(std::move(metadata)), PropertyListFormat::Binary);
        auto insertMeta = db->prepare("INSERT INTO Z_METADATA (Z_VERSION, Z_UUID, Z_PLIST) VALUES (1, ?, ?)");
        insertMeta.bind(1, Value(newUUIDString()));
        insertMeta.bind(2, plist ? Value(*plist) : Value());
        if (insertMeta.step() != SQLITE_DONE) {
            QFSetError(error, db->lastError("Z_METADATA"));
            return nullptr;
        }
    }
    auto layout = StoreLayout::inspect(*db, *model, error);
    if (!layout) return nullptr;
    if (options.checkIntegrity && !checkStoreIntegrity(*db, *layout, error)) return nullptr;
    if (options.queryOnly) {
        db->exec("PRAGMA query_only = 1");
        // Nothing else writes a query-only copy: one read transaction for the context's life spares the locking
        // of every statement.
        db->exec("BEGIN");
    }
    return std::shared_ptr<ManagedObjectContext>(
        new ManagedObjectContext(std::move(model), std::move(db), std::move(*layout)));
}

ManagedObjectContext::~ManagedObjectContext() {
    // Objects hold the objects of their to-one relationships (and inverses keep both sides in step), so objects
    // that point at each other would keep each other alive once the context has gone: their values go with it.
    std::vector<ManagedObjectPtr> held = std::move(changed_);
    for (auto& link : pendingLinks_) {
        held.push_back(std::move(link.a));
        held.push_back(std::move(link.b));
    }
    pendingLinks_.clear();
    registry_.eraseIf([&held](const ManagedObject& object) {
        held.push_back(std::const_pointer_cast<ManagedObject>(
            std::static_pointer_cast<const ManagedObject>(object.shared_from_this())));
        return true;
    });
    for (const auto& object : held) {
        if (!object) continue;
        object->batch_.reset();
        object->values_.clear();
        std::fill(object->slotInfo_.begin(), object->slotInfo_.end(), 0u);
    }
}

void ManagedObjectContext::noteReadError(const QFError& error) {
    if (!readError_.isSet() && error.isSet()) readError_ = error;
}

ManagedObjectContext::SelectPlan ManagedObjectContext::makePlan(const EntityDescription& entity, bool complete,
                                                                const std::vector<std::string>* only) {
    SelectPlan plan;
    plan.complete = complete;
    plan.columnsSQL = "t.Z_PK, t.Z_ENT";
    std::unordered_map<std::string, int> columnIndex;
    for (const EntityDescription* sub : entity.selfAndSubentities()) {
        const EntityMapping& m = layout_.mapping(*sub);
        plan.generation += sub->usage->generation();
        if (m.number == 0) continue;
        auto& slots = plan.slotsByEntityNumber[m.number];
        auto& states = plan.initialStates[m.number];
        states.assign(sub->slotCount(), ManagedObject::kLoaded);
        for (const PropertySlot& p : sub->slots()) {
            const std::string& c = m.slotColumns[p.slot];
            if (c.empty()) continue;
            const bool wanted =
                only ? std::find(only->begin(), only->end(),
                                 p.attribute ? p.attribute->name : p.relationship->name) != only->end()
                     : complete || sub->usage->isUsed(p.slot);
            if (!wanted) {
                states[p.slot] = 0;
                continue;
            }
            auto [ci, inserted] = columnIndex.try_emplace(c, static_cast<int>(columnIndex.size()) + 2);
            if (inserted) {
                plan.columnsSQL += ", t." + q(c);
                plan.columnCount++;
            }
            slots.emplace_back(p.slot, ci->second);
        }
    }
    return plan;
}

std::shared_ptr<ManagedObjectContext::SelectPlan> ManagedObjectContext::planFor(const EntityDescription& entity) {
    auto it = plans_.find(&entity);
    if (it != plans_.end()) {
        if (it->second->complete) return it->second;
        uint64_t generation = 0;
        for (const EntityDescription* sub : entity.selfAndSubentities()) generation += sub->usage->generation();
        if (generation == it->second->generation) return it->second;
        it->second = std::make_shared<SelectPlan>(makePlan(entity, false));  // readers asked for more values since
        return it->second;
    }
    // The first read of an entity in this process takes every column; later ones only what readers used.
    bool first = false;
    for (const EntityDescription* sub : entity.selfAndSubentities()) first |= sub->usage->firstRead();
    return plans_.emplace(&entity, std::make_shared<SelectPlan>(makePlan(entity, first))).first->second;
}

ManagedObjectContext::SelectPlan& ManagedObjectContext::completePlanFor(const EntityDescription& entity) {
    auto it = completePlans_.find(&entity);
    if (it != completePlans_.end()) return it->second;
    return completePlans_.emplace(&entity, makePlan(entity, true)).first->second;
}

void ManagedObjectContext::takeMissingValues(ManagedObject& object, SQLiteStatement& s,
                                             const std::vector<std::pair<int, int>>& slots) {
    const auto& all = object.entity().slots();
    for (auto [slot, column] : slots) {
        if (object.hasState(slot, ManagedObject::kLoaded)) continue;
        if (s.columnType(column) != SQLITE_NULL) object.valueAt(slot) = readColumn(s, column, all[slot]);
        object.slotInfo_[slot] |= ManagedObject::kLoaded;
    }
}

void ManagedObjectContext::loadMissingValues(ManagedObject& object) {
    if (object.id_.isTemporary()) return;
    const EntityDescription& entity = object.entity();
    const EntityMapping& m = layout_.mapping(entity);
    if (!m.tableExists || m.number == 0) return;
    SelectPlan& plan = completePlanFor(entity);
    if (object.batch_ && loadMissingValuesAhead(object, plan, m)) return;
    if (plan.byPrimaryKeySQL.empty()) {
        plan.byPrimaryKeySQL = "SELECT " + plan.columnsSQL + " FROM " + q(m.table) + " t WHERE t.Z_PK = ?";
    }
    CachedStatement* cached = &statements_[plan.byPrimaryKeySQL];
    SQLiteStatement fresh;
    SQLiteStatement* s = leaseStatement(cached, plan.byPrimaryKeySQL, fresh, nullptr);
    if (!s) return;
    s->bindInt64(1, object.id_.primaryKey);
    int rc = s->step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) noteReadError(db_->lastError(plan.byPrimaryKeySQL));
    if (rc == SQLITE_ROW) {
        auto slots = plan.slotsByEntityNumber.find(m.number);
        if (slots != plan.slotsByEntityNumber.end()) takeMissingValues(object, *s, slots->second);
    }
    releaseStatement(cached, *s);
}

bool ManagedObjectContext::loadMissingValuesAhead(ManagedObject& object, const SelectPlan& plan,
                                                  const EntityMapping& m) {
    FetchBatch& batch = *object.batch_;
    FetchBatch::ReadAhead& read = batch.readFor(nullptr);  // the objects' own rows
    const size_t at = object.batchIndex_;
    if (!read.dueAt(at, kMostRowsAhead)) return false;
    // The objects from this one on that miss values, of its entity (they take the same columns), by primary key.
    std::vector<std::pair<int64_t, ManagedObject*>> members;
    std::vector<ManagedObjectPtr> holders;
    size_t i = at;
    for (; i < batch.keys.size() && members.size() < read.size && i - at < 4 * read.size; ++i) {
        ManagedObjectPtr held = i == at ? nullptr : registry_.find(batch.root, batch.keys[i]);
        ManagedObject* member = i == at ? &object : held.get();
        if (!member || &member->entity() != &object.entity() || member->deleted_ ||
            std::all_of(member->slotInfo_.begin(), member->slotInfo_.end(),
                        [](uint32_t info) { return (info & ManagedObject::kLoaded) != 0; }))
            continue;
        members.emplace_back(member->id_.primaryKey, member);
        if (held) holders.push_back(std::move(held));
    }
    read.begin = at;
    read.end = i;
    if (members.size() < 2) return false;  // one row: its lookup does as well
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int64_t> keys;
    keys.reserve(members.size());
    for (const auto& [key, member] : members) keys.push_back(key);
    const KeyCondition condition = keyConditionFor(keys, true);
    const std::string sql = "SELECT " + plan.columnsSQL + " FROM " + q(m.table) + " t WHERE t.Z_PK " + condition.sql;
    CachedStatement* cached = &statements_[sql];
    SQLiteStatement fresh;
    SQLiteStatement* s = leaseStatement(cached, sql, fresh, nullptr);
    if (!s) return false;
    bindKeys(*s, condition, keys);
    auto slots = plan.slotsByEntityNumber.find(m.number);
    bool filled = false;
    // A failed read ends the rows read ahead; the lookup of each object left reports it.
    while (s->step() == SQLITE_ROW) {
        const int64_t pk = s->columnInt64(0);
        auto found = std::lower_bound(members.begin(), members.end(), pk,
                                      [](const auto& member, int64_t key) { return member.first < key; });
        if (found == members.end() || found->first != pk) continue;
        ManagedObject& member = *found->second;
        if (slots != plan.slotsByEntityNumber.end()) takeMissingValues(member, *s, slots->second);
        for (auto& info : member.slotInfo_) info |= ManagedObject::kLoaded;  // whatever the store had is in now
        filled = filled || &member == &object;
    }
    releaseStatement(cached, *s);
    return filled;
}

ManagedObjectPtr ManagedObjectContext::materialize(const EntityDescription& entity, SQLiteStatement& s,
                                                   const SelectPlan& plan) {
    int64_t pk = s.columnInt64(0);
    int64_t ent = s.columnInt64(1);
    const EntityDescription* concrete = layout_.entityForNumber(ent);
    if (!concrete || !concrete->isKindOf(entity)) return nullptr;
    if (auto existing = registry_.find(entity.root(), pk)) {
        // A registered object keeps its values; those it has not read yet it takes from the row.
        auto slots = plan.slotsByEntityNumber.find(ent);
        if (slots != plan.slotsByEntityNumber.end() && &existing->entity() == concrete)
            takeMissingValues(*existing, s, slots->second);
        return existing;
    }
    ManagedObjectPtr object;
    if (model_->objectFactory()) object = model_->objectFactory()(*concrete, weak_from_this());
    if (!object) object = std::make_shared<ManagedObject>(*concrete, weak_from_this());
    object->id_.primaryKey = pk;
    auto slots = plan.slotsByEntityNumber.find(ent);
    if (slots != plan.slotsByEntityNumber.end()) {
        const auto& all = concrete->slots();
        object->slotInfo_ = plan.initialStates.at(ent);
        object->values_.reserve(slots->second.size());
        for (auto [slot, column] : slots->second) {
            if (s.columnType(column) != SQLITE_NULL) object->valueAt(slot) = readColumn(s, column, all[slot]);
        }
    }
    registry_.set(entity.root(), pk, object);
    object->awakeFromFetch();
    return object;
}

bool ManagedObjectContext::buildWhere(const EntityDescription& entity, const std::string& alias,
                                      const FetchCondition& c, std::string& sql, std::vector<Value>& binds,
                                      int& aliasCounter, QFError* error) {
    using Op = FetchCondition::Op;
    std::string_view path = c.keyPath;
    size_t dot = path.find('.');
    std::string_view first = path.substr(0, dot);
    const PropertySlot* p = entity.propertyNamed(first);
    if (!p) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 134060,
                                  "keypath " + c.keyPath + " not found in entity " + entity.name));
        return false;
    }
    const EntityMapping& m = layout_.mapping(entity);
    auto column = [&](const PropertySlot& ps) {
        const std::string& col = m.slotColumns[ps.slot];
        return col.empty() ? std::string("NULL") : alias + "." + q(col);
    };
    if (dot != std::string_view::npos || (p->relationship && p->relationship->toMany)) {
        // A condition on related rows: EXISTS over the destination table.
        const RelationshipDescription* r = p->relationship;
        if (!r) {
            QFSetError(error, QFError("NSCocoaErrorDomain", 134060, "keypath " + c.keyPath + " crosses no relationship"));
            return false;
        }
        const EntityDescription& dest = *r->destination;
        const EntityMapping& dm = layout_.mapping(dest);
        std::string a2 = "t" + std::to_string(++aliasCounter);
        std::string inner;
        if (dot == std::string_view::npos) {
            if (c.op != Op::HasMember) {
                QFSetError(error, QFError("NSCocoaErrorDomain", 134060, "to-many keypath " + c.keyPath + " needs IN"));
                return false;
            }
            auto member = c.value.objectAs<ManagedObject>();
            inner = a2 + ".Z_PK = ?";
            binds.emplace_back(Number::fromInt64(member ? member->objectID().primaryKey : 0));
        } else {
            FetchCondition sub{std::string(path.substr(dot + 1)), c.op, c.value};
            if (!buildWhere(dest, a2, sub, inner, binds, aliasCounter, error)) return false;
        }
        if (!dm.tableExists || dm.entityNumberList.empty()) {
            sql += "0";
            return true;
        }
        std::string from = q(dm.table) + " " + a2;
        std::string ents = a2 + ".Z_ENT IN (" + dm.entityNumberList + ")";
        const PropertySlot* inverseSlot = r->inverse ? dest.propertyNamed(r->inverse->name) : nullptr;
        const std::string inverseColumn =
            inverseSlot && inverseSlot->slot >= 0 ? dm.slotColumns[inverseSlot->slot] : std::string();
        if (!r->toMany && (m.slotColumns[p->slot].empty() && !r->inverse->toMany && !inverseColumn.empty())) {
            // A one-to-one relationship whose key this store keeps only on the other side.
            sql += "EXISTS (SELECT 1 FROM " + from + " WHERE " + a2 + "." + q(inverseColumn) + " = " + alias +
                   ".Z_PK AND " + ents + " AND " + inner + ")";
        } else if (!r->toMany) {
            sql += "EXISTS (SELECT 1 FROM " + from + " WHERE " + a2 + ".Z_PK = " + column(*p) + " AND " + ents +
                   " AND " + inner + ")";
        } else if (r->isManyToMany() && dot == std::string_view::npos) {
            // Rows that have one given member: driven from the join table's rows of that member (an index lookup
            // in stores of this layout), so that fetching the members of every group of a tree stays linear.
            const JoinMapping* j = layout_.join(*r);
            if (!j) {
                sql += "0";
                return true;
            }
            sql += alias + ".Z_PK IN (SELECT j" + a2 + "." + q(j->selfColumn) + " FROM " + q(j->table) + " j" + a2 +
                   " WHERE j" + a2 + "." + q(j->otherColumn) + " = ?) AND EXISTS (SELECT 1 FROM " + from + " WHERE " +
                   ents + " AND " + inner + ")";
            Value member = binds.back();  // the same key, once for each placeholder
            binds.push_back(std::move(member));
        } else if (r->isManyToMany()) {
            const JoinMapping* j = layout_.join(*r);
            if (!j) {
                sql += "0";
                return true;
            }
            sql += "EXISTS (SELECT 1 FROM " + q(j->table) + " j" + a2 + " JOIN " + from + " ON " + a2 + ".Z_PK = j" +
                   a2 + "." + q(j->otherColumn) + " WHERE j" + a2 + "." + q(j->selfColumn) + " = " + alias +
                   ".Z_PK AND " + ents + " AND " + inner + ")";
        } else {
            const PropertySlot* ip = r->inverse ? dest.propertyNamed(r->inverse->name) : nullptr;
            const std::string invCol = ip ? dm.slotColumns[ip->slot] : std::string();
            if (invCol.empty()) {
                sql += "0";
                return true;
            }
            sql += "EXISTS (SELECT 1 FROM " + from + " WHERE " + a2 + "." + q(invCol) + " = " + alias + ".Z_PK AND " +
                   ents + " AND " + inner + ")";
        }
        return true;
    }
    std::string col = column(*p);
    Value v = c.value;
    if (p->relationship) {
        // A to-one relationship compares primary keys.
        if (auto o = v.objectAs<ManagedObject>()) v = Value(Number::fromInt64(o->objectID().primaryKey));
    }
    switch (c.op) {
        case Op::Equal:
            if (v.isNilOrNull()) {
                sql += col + " IS NULL";
            } else {
                sql += col + " = ?";
                binds.push_back(v);
            }
            return true;
        case Op::NotEqual:
            if (v.isNilOrNull()) {
                sql += col + " IS NOT NULL";
            } else {
                sql += "(" + col + " IS NULL OR " + col + " <> ?)";
                binds.push_back(v);
            }
            return true;
        case Op::Less:
            sql += col + " < ?";
            binds.push_back(v);
            return true;
        case Op::GreaterOrEqual:
            sql += col + " >= ?";
            binds.push_back(v);
            return true;
        case Op::IsNilOrZero:
            sql += "(" + col + " IS NULL OR " + col + " = 0)";
            return true;
        case Op::BeginsWith:
        case Op::Contains:
            sql += "instr(lk_fold(" + col + "), ?) " + (c.op == Op::BeginsWith ? "= 1" : "> 0");
            binds.emplace_back(foldText(v.stringValue()));
            return true;
        case Op::HasMember:
            break;
    }
    QFSetError(error, QFError("NSCocoaErrorDomain", 134060, "IN needs a to-many keypath: " + c.keyPath));
    return false;
}

std::optional<std::vector<ManagedObjectPtr>> ManagedObjectContext::runSelect(const EntityDescription& entity,
                                                                             const std::string& where,
                                                                             const std::vector<Value>& binds,
                                                                             const std::string& tail,
                                                                             const std::vector<std::string>* only,
                                                                             QFError* error) {
    const EntityMapping& m = layout_.mapping(entity);
    std::vector<ManagedObjectPtr> out;
    if (!m.tableExists || m.entityNumberList.empty()) return out;
    std::shared_ptr<SelectPlan> planHolder =
        only ? std::make_shared<SelectPlan>(makePlan(entity, false, only)) : planFor(entity);
    SelectPlan& plan = *planHolder;
    auto compose = [&] {
        return "SELECT " + plan.columnsSQL + " FROM " + q(m.table) + " t WHERE t.Z_ENT IN (" + m.entityNumberList +
               ")" + (where.empty() ? "" : " AND " + where) + tail;
    };
    const std::string sql = compose();
    CachedStatement* cached = &statements_[sql];
    SQLiteStatement fresh;
    SQLiteStatement* s = leaseStatement(cached, sql, fresh, error);
    if (!s) return std::nullopt;
    for (size_t i = 0; i < binds.size(); ++i) s->bind(static_cast<int>(i) + 1, binds[i]);
    int rc;
    while ((rc = s->step()) == SQLITE_ROW) {
        if (auto o = materialize(entity, *s, plan)) out.push_back(std::move(o));
    }
    if (rc != SQLITE_DONE) {
        noteReadError(db_->lastError(sql));
        QFSetError(error, readError_);
    }
    releaseStatement(cached, *s);
    if (rc != SQLITE_DONE) return std::nullopt;
    return out;
}

namespace {

/// -1, 0, 1 as the store orders two values: nil first, then numbers (and dates), then texts.
int compareForSort(const Value& a, const Value& b) {
    auto rank = [](const Value& v) { return v.isNilOrNull() ? 0 : v.isNumber() || v.isDate() ? 1 : 2; };
    if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
    if (a.isNumber() && b.isNumber()) return a.number()->compare(*b.number());
    if (a.isDate() && b.isDate()) {
        const double x = a.date()->timeIntervalSinceReferenceDate(), y = b.date()->timeIntervalSinceReferenceDate();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    const std::string x = a.stringValue(), y = b.stringValue();
    return x < y ? -1 : x > y ? 1 : 0;
}

/// One condition over a value held in memory, as the store evaluates it over a column.
bool valueMatches(const Value& v, const FetchCondition& c) {
    using Op = FetchCondition::Op;
    auto object = [](const Value& x) { return x.objectAs<ManagedObject>(); };
    auto equal = [&](const Value& x, const Value& y) {
        if (x.isNilOrNull() || y.isNilOrNull()) return x.isNilOrNull() && y.isNilOrNull();
        if (object(x) || object(y)) return object(x) == object(y);
        if (x.isNumber() && y.isNumber()) return x.number()->compare(*y.number()) == 0;
        return x == y;
    };
    switch (c.op) {
        case Op::Equal:
            return equal(v, c.value);
        case Op::NotEqual:
            return !equal(v, c.value);
        case Op::Less:
            return !v.isNilOrNull() && !c.value.isNilOrNull() && compareForSort(v, c.value) < 0;
        case Op::GreaterOrEqual:
            return !v.isNilOrNull() && !c.value.isNilOrNull() && compareForSort(v, c.value) >= 0;
        case Op::IsNilOrZero:
            return v.isNilOrNull() || (v.isNumber() && v.number()->compare(Number::fromInt64(0)) == 0);
        case Op::BeginsWith:
        case Op::Contains: {
            if (!v.string()) return false;
            const std::string text = foldText(*v.string()), part = foldText(c.value.stringValue());
            size_t at = text.find(part);
            return c.op == Op::BeginsWith ? at == 0 : at != std::string::npos;
        }
        case Op::HasMember:
            break;
    }
    return false;
}

/// Whether an object of this context matches every condition, key paths across one relationship included (across a
/// to-many one, any related object).
bool matchesCondition(const ManagedObject& o, const FetchCondition& c) {
    const size_t dot = c.keyPath.find('.');
    const std::string key = c.keyPath.substr(0, dot);
    Value v = o.valueForKey(key);
    if (dot == std::string::npos && c.op != FetchCondition::Op::HasMember) return valueMatches(v, c);
    std::vector<Value> related = v.array() ? *v.array() : std::vector<Value>{v};
    FetchCondition rest{dot == std::string::npos ? std::string() : c.keyPath.substr(dot + 1), c.op, c.value};
    return std::any_of(related.begin(), related.end(), [&](const Value& r) {
        auto target = r.objectAs<ManagedObject>();
        if (!target || target->isDeleted()) return false;
        if (rest.keyPath.empty()) return target == c.value.objectAs<ManagedObject>();
        return matchesCondition(*target, rest);
    });
}

}  // namespace

std::optional<std::vector<ManagedObjectPtr>> ManagedObjectContext::executeFetchRequest(const FetchRequest& request,
                                                                                     QFError* error) {
    const EntityDescription* entity = model_->entityNamed(request.entityName);
    if (!entity) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 134060, "no entity named " + request.entityName));
        return std::nullopt;
    }
    std::string where;
    std::vector<Value> binds;
    int aliases = 0;
    for (const auto& c : request.conditions) {
        if (!where.empty()) where += " AND ";
        if (!buildWhere(*entity, "t", c, where, binds, aliases, error)) return std::nullopt;
    }
    if (!request.includesSubentities && layout_.mapping(*entity).number != 0) {
        where += (where.empty() ? "" : " AND ") + std::string("t.Z_ENT = ") +
                 std::to_string(layout_.mapping(*entity).number);
    }
    std::string tail = " ORDER BY ";
    if (!request.sortKey.empty()) {
        const PropertySlot* p = entity->propertyNamed(request.sortKey);
        if (!p || p->slot < 0) {
            QFSetError(error, QFError("NSCocoaErrorDomain", 134060, "cannot sort by " + request.sortKey));
            return std::nullopt;
        }
        const std::string& col = layout_.mapping(*entity).slotColumns[p->slot];
        if (!col.empty()) tail += "t." + q(col) + (request.ascending ? " ASC, " : " DESC, ");
    }
    tail += "t.Z_PK";
    // Objects changed since the last save count as the store will hold them after it: the deleted ones are left
    // out, the inserted ones that match are added, and the updated ones are matched by their new values (in or
    // out, whatever their stored values say). With such changes of the entity around, the limit applies after they
    // are merged.
    // Updated objects are matched in memory only on their own attributes: reading a stored object's relationship
    // runs a fetch of its own, which would match updated objects again.
    const bool attributesOnly = std::all_of(request.conditions.begin(), request.conditions.end(), [&](const auto& c) {
        const PropertySlot* p = entity->propertyNamed(c.keyPath);
        return p && p->attribute && c.op != FetchCondition::Op::HasMember;
    });
    std::vector<ManagedObjectPtr> added;
    bool deletions = false, updates = false;
    for (const auto& c : changed_) {
        if (!c->entity().isKindOf(*entity) || (!request.includesSubentities && &c->entity() != entity)) continue;
        if (c->isDeleted()) {
            deletions = deletions || !c->isInserted();
        } else if (c->isUpdated() && attributesOnly) {
            updates = true;
            if (matchesInMemory(*c, request.conditions)) added.push_back(c);
        } else if (c->isInserted() && matchesInMemory(*c, request.conditions)) {
            added.push_back(c);
        }
    }
    const bool pending = deletions || updates || !added.empty();
    if (request.fetchLimit && !pending) tail += " LIMIT " + std::to_string(request.fetchLimit);
    auto rows = runSelect(*entity, where, binds, tail,
                          request.propertiesToFetch ? &*request.propertiesToFetch : nullptr, error);
    if (!rows) return rows;
    if (!pending) {
        rememberBatch(*rows);
        return rows;
    }
    // Updated objects are taken out of the stored rows and come back only through `added`, when they match now.
    std::erase_if(*rows, [&](const ManagedObjectPtr& o) { return o->isDeleted() || (updates && o->isUpdated()); });
    rows->insert(rows->end(), added.begin(), added.end());
    if (!added.empty()) {
        // The merged objects take the places the store gives them after saving: by the sort key (nil first, as the
        // store sorts), then by primary key, objects not yet saved last in the order they were made.
        std::stable_sort(rows->begin(), rows->end(), [&](const ManagedObjectPtr& a, const ManagedObjectPtr& b) {
            if (!request.sortKey.empty()) {
                int order = compareForSort(a->valueForKey(request.sortKey), b->valueForKey(request.sortKey));
                if (order != 0) return request.ascending ? order < 0 : order > 0;
            }
            const ObjectID &x = a->objectID(), &y = b->objectID();
            if (x.isTemporary() || y.isTemporary()) return !x.isTemporary() && y.isTemporary();
            return x.primaryKey < y.primaryKey;
        });
    }
    if (request.fetchLimit && rows->size() > request.fetchLimit) rows->resize(request.fetchLimit);
    rememberBatch(*rows);
    return rows;
}

bool ManagedObjectContext::matchesInMemory(const ManagedObject& object, const std::vector<FetchCondition>& conditions) {
    return std::all_of(conditions.begin(), conditions.end(),
                       [&](const FetchCondition& c) { return matchesCondition(object, c); });
}

std::optional<uint64_t> ManagedObjectContext::countForFetchRequest(const FetchRequest& request, QFError* error) {
    // Counting reads the same rows; the store's sizes make a separate COUNT query no faster where it matters.
    FetchRequest r = request;
    r.sortKey.clear();
    auto rows = executeFetchRequest(r, error);
    if (!rows) return std::nullopt;
    return rows->size();
}

ManagedObjectPtr ManagedObjectContext::objectForPrimaryKey(const EntityDescription& entity, int64_t primaryKey) {
    if (auto existing = registry_.find(entity.root(), primaryKey)) return existing;
    // Following a to-one relationship repeats this lookup for every row: one cached statement, no result list.
    const EntityMapping& m = layout_.mapping(entity);
    if (!m.tableExists || m.entityNumberList.empty()) return nullptr;
    std::shared_ptr<SelectPlan> planHolder = planFor(entity);
    SelectPlan& plan = *planHolder;
    if (plan.byPrimaryKeySQL.empty()) {
        plan.byPrimaryKeySQL = "SELECT " + plan.columnsSQL + " FROM " + q(m.table) + " t WHERE t.Z_ENT IN (" +
                               m.entityNumberList + ") AND t.Z_PK = ?";
    }
    CachedStatement* cached = plan.byPrimaryKeyStatement ? plan.byPrimaryKeyStatement : &statements_[plan.byPrimaryKeySQL];
    plan.byPrimaryKeyStatement = cached;
    SQLiteStatement fresh;
    SQLiteStatement* s = leaseStatement(cached, plan.byPrimaryKeySQL, fresh, nullptr);
    if (!s) return nullptr;
    s->bindInt64(1, primaryKey);
    int rc = s->step();
    ManagedObjectPtr object = rc == SQLITE_ROW ? materialize(entity, *s, plan) : nullptr;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) noteReadError(db_->lastError(plan.byPrimaryKeySQL));
    releaseStatement(cached, *s);
    return object;
}

void ManagedObjectContext::rememberBatch(const std::vector<ManagedObjectPtr>& objects) {
    if (objects.size() < 2) return;
    auto batch = std::make_shared<FetchBatch>();
    batch->root = objects.front()->entity().root();
    batch->keys.reserve(objects.size());
    for (const auto& o : objects) {
        o->batch_ = batch;
        o->batchIndex_ = static_cast<uint32_t>(batch->keys.size());
        batch->keys.push_back(o->id_.primaryKey);
    }
}

ManagedObjectPtr ManagedObjectContext::objectForToOne(const ManagedObject& source, const PropertySlot& p,
                                                      int64_t primaryKey) {
    const EntityDescription& destination = *p.relationship->destination;
    if (auto existing = registry_.find(destination.root(), primaryKey)) {
        if (source.batch_) source.batch_->handOver(p.relationship, primaryKey);
        return existing;
    }
    if (source.batch_) {
        readAhead(source, p);
        if (auto read = registry_.find(destination.root(), primaryKey)) {
            source.batch_->handOver(p.relationship, primaryKey);
            return read;
        }
    }
    // Alone, or a row the read ahead did not give (gone, of another entity, or a failed read): looked up by itself,
    // which reports it as it is.
    return objectForPrimaryKey(destination, primaryKey);
}

void ManagedObjectContext::readAhead(const ManagedObject& source, const PropertySlot& p) {
    FetchBatch& batch = *source.batch_;
    FetchBatch::ReadAhead& read = batch.readFor(p.relationship);
    const size_t at = source.batchIndex_;
    // Read already (the row was not there or has been let go), or not walked in order (yet): this row alone.
    if (!read.dueAt(at, kMostReadAhead)) return;
    // The keys the objects from `source` on hold for the relationship, of rows not registered yet. Sub-entities
    // share their parent's slots, so the slot is the relationship's in every object that has it.
    const EntityDescription& destination = *p.relationship->destination;
    std::vector<int64_t> keys;
    keys.reserve(read.size);
    size_t i = at;
    for (; i < batch.keys.size() && keys.size() < read.size && i - at < 4 * read.size; ++i) {
        ManagedObjectPtr held = i == at ? nullptr : registry_.find(batch.root, batch.keys[i]);
        const ManagedObject* member = i == at ? &source : held.get();
        if (!member || p.slot >= member->entity().slotCount() ||
            member->entity().slots()[p.slot].relationship != p.relationship)
            continue;
        // An object whose row is not read yet ends the read: the walk reads its row (with those after it) first,
        // and the next read of the relationship takes its key from there.
        if (!member->hasState(p.slot, ManagedObject::kLoaded)) break;
        const Value& key = member->peekValue(p.slot);
        if (!key.isNumber()) continue;
        const int64_t pk = key.number()->int64Value();
        if (!registry_.find(destination.root(), pk)) keys.push_back(pk);
    }
    read.begin = at;
    read.end = i;
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const EntityMapping& m = layout_.mapping(destination);
    if (keys.size() < 2 || !m.tableExists || m.entityNumberList.empty()) return;  // one row: its lookup does as well
    // The entity test must not steer the query to the entity index.
    const KeyCondition condition = keyConditionFor(keys, true);
    std::shared_ptr<SelectPlan> planHolder = planFor(destination);
    const std::string sql = "SELECT " + planHolder->columnsSQL + " FROM " + q(m.table) + " t WHERE t.Z_PK " +
                            condition.sql + " AND +t.Z_ENT IN (" + m.entityNumberList + ")";
    CachedStatement* cached = &statements_[sql];
    SQLiteStatement fresh;
    SQLiteStatement* s = leaseStatement(cached, sql, fresh, nullptr);
    if (!s) return;
    bindKeys(*s, condition, keys);
    std::vector<ManagedObjectPtr> rows;
    rows.reserve(keys.size());
    // A failed read ends the rows read ahead; the lookup of each row left reports it.
    while (s->step() == SQLITE_ROW) {
        if (condition.range && !std::binary_search(keys.begin(), keys.end(), s->columnInt64(0))) continue;
        if (auto o = materialize(destination, *s, *planHolder)) rows.push_back(std::move(o));
    }
    releaseStatement(cached, *s);
    rememberBatch(rows);
    std::sort(rows.begin(), rows.end(), [](const ManagedObjectPtr& a, const ManagedObjectPtr& b) {
        return a->objectID().primaryKey < b->objectID().primaryKey;
    });
    read.heldKeys.clear();
    for (const auto& o : rows) read.heldKeys.push_back(o->objectID().primaryKey);
    read.held = std::move(rows);
}

SQLiteStatement* ManagedObjectContext::leaseStatement(CachedStatement*& cached, const std::string& sql,
                                                      SQLiteStatement& fresh, QFError* error) {
    if (!cached->statement.valid()) cached->statement = db_->prepare(sql);
    if (cached->statement.valid() && !cached->inUse) {
        cached->inUse = true;
        return &cached->statement;
    }
    cached = nullptr;
    fresh = db_->prepare(sql, error);
    return fresh.valid() ? &fresh : nullptr;
}

void ManagedObjectContext::releaseStatement(CachedStatement* cached, SQLiteStatement& statement) {
    statement.reset();
    if (cached) cached->inUse = false;
}

ManagedObjectPtr ManagedObjectContext::existingObjectWithID(const ObjectID& id, QFError* error) {
    ManagedObjectPtr o = id.rootEntity && !id.isTemporary() ? objectForPrimaryKey(*id.rootEntity, id.primaryKey) : nullptr;
    if (!o && id.isTemporary()) {
        for (const auto& c : changed_) {
            if (c->objectID() == id) o = c;
        }
    }
    if (!o || o->isDeleted()) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 133000, "Attempt to access an object not found in store."));
        return nullptr;
    }
    return o;
}

std::vector<ManagedObjectPtr> ManagedObjectContext::relatedObjects(const ManagedObject& object,
                                                                  const RelationshipDescription& r) {
    std::vector<ManagedObjectPtr> out;
    if (!r.inverse) return out;
    auto self = std::const_pointer_cast<ManagedObject>(std::static_pointer_cast<const ManagedObject>(object.shared_from_this()));
    if (auto ahead = object.objectID().isTemporary() ? std::nullopt : relatedObjectsAhead(object, r)) {
        out = std::move(*ahead);
    } else if (!object.objectID().isTemporary()) {
        FetchRequest req(r.destination->name);
        req.where(r.inverse->name, r.inverse->toMany ? FetchCondition::Op::HasMember : FetchCondition::Op::Equal,
                  Value(self));
        QFError e;
        auto rows = executeFetchRequest(req, &e);
        if (!rows) {
            logf("Old store: reading %@.%@ failed: %@", object.entity().name, r.name, e);
        } else {
            out = std::move(*rows);
        }
    }
    // Pending changes of this context.
    for (const Link& l : pendingLinks_) {
        const ManagedObject* mine = l.relationship == &r ? l.a.get() : l.relationship == r.inverse ? l.b.get() : nullptr;
        if (mine != &object) continue;
        const ManagedObjectPtr& other = l.relationship == &r ? l.b : l.a;
        auto it = std::find(out.begin(), out.end(), other);
        if (l.add && it == out.end()) out.push_back(other);
        if (!l.add && it != out.end()) out.erase(it);
    }
    if (r.inverse && !r.inverse->toMany) {
        // Objects of this context pointed at us since the last save.
        for (const auto& c : changed_) {
            if (!c->entity().isKindOf(*r.destination) || c->isDeleted()) continue;
            const PropertySlot* ip = c->entity().propertyNamed(r.inverse->name);
            if (!ip) continue;
            bool pointsHere = c->peekValue(ip->slot).objectAs<ManagedObject>().get() == &object;
            auto it = std::find(out.begin(), out.end(), c);
            if (pointsHere && it == out.end()) out.push_back(c);
            if (!pointsHere && it != out.end() &&
                std::find(c->dirtySlots_.begin(), c->dirtySlots_.end(), ip->slot) != c->dirtySlots_.end()) {
                out.erase(it);
            }
        }
    }
    std::erase_if(out, [](const ManagedObjectPtr& o) { return o->isDeleted(); });
    return out;
}

std::optional<std::vector<ManagedObjectPtr>> ManagedObjectContext::relatedObjectsAhead(
    const ManagedObject& object, const RelationshipDescription& r) {
    // Only a relationship whose rows name their owner in a column of their own, and only the store's rows: with
    // changes pending, a fetch merges them.
    if (!object.batch_ || !r.toMany || !r.inverse || r.inverse->toMany || hasChanges()) return std::nullopt;
    const EntityDescription& destination = *r.destination;
    const EntityMapping& dm = layout_.mapping(destination);
    const PropertySlot* inverse = destination.propertyNamed(r.inverse->name);
    if (!inverse || inverse->slot < 0 || !dm.tableExists || dm.entityNumberList.empty() ||
        dm.slotColumns[inverse->slot].empty())
        return std::nullopt;
    FetchBatch& batch = *object.batch_;
    FetchBatch::ReadAhead& read = batch.readFor(&r);
    const size_t at = object.batchIndex_;
    if (at >= read.begin && at < read.end) {
        // Read along with an earlier object: handed over once, while no save has changed the store since.
        auto found = std::lower_bound(read.ownerKeys.begin(), read.ownerKeys.end(), object.id_.primaryKey);
        if (found == read.ownerKeys.end() || *found != object.id_.primaryKey || read.saves != saves_)
            return std::nullopt;
        auto& list = read.lists[found - read.ownerKeys.begin()];
        std::optional<std::vector<ManagedObjectPtr>> out = std::move(list);
        list.reset();
        return out;
    }
    if (!read.dueAt(at, kMostRowsAhead)) return std::nullopt;
    // The owners from this object on that are still held, in the order of the walk.
    std::vector<int64_t> walk;
    size_t i = at;
    for (; i < batch.keys.size() && walk.size() < read.size && i - at < 4 * read.size; ++i) {
        if (i != at) {
            ManagedObjectPtr member = registry_.find(batch.root, batch.keys[i]);
            if (!member || !member->entity().isKindOf(*r.entity) || member->deleted_) continue;
        }
        walk.push_back(batch.keys[i]);
    }
    read.begin = at;
    read.end = i;
    read.saves = saves_;
    read.ownerKeys = walk;
    std::sort(read.ownerKeys.begin(), read.ownerKeys.end());
    read.ownerKeys.erase(std::unique(read.ownerKeys.begin(), read.ownerKeys.end()), read.ownerKeys.end());
    read.lists.assign(read.ownerKeys.size(), std::nullopt);
    if (read.ownerKeys.size() < 2) return std::nullopt;  // one owner: its fetch does as well
    // The rows as each owner's fetch selects them (the owner column equal to its key, rows of the destination's
    // entities), for every owner at once. The entity test must not steer the query to the entity index.
    std::shared_ptr<SelectPlan> plan = planFor(destination);
    const std::string& ownerColumn = dm.slotColumns[inverse->slot];
    const KeyCondition condition = keyConditionFor(read.ownerKeys, false);
    const std::string sql = "SELECT " + plan->columnsSQL + ", t." + q(ownerColumn) + " FROM " + q(dm.table) +
                            " t WHERE t." + q(ownerColumn) + " " + condition.sql + " AND +t.Z_ENT IN (" +
                            dm.entityNumberList + ")";
    CachedStatement* cached = &statements_[sql];
    SQLiteStatement fresh;
    SQLiteStatement* s = leaseStatement(cached, sql, fresh, nullptr);
    if (!s) return std::nullopt;
    bindKeys(*s, condition, read.ownerKeys);
    std::vector<std::vector<ManagedObjectPtr>> lists(read.ownerKeys.size());
    int rc;
    while ((rc = s->step()) == SQLITE_ROW) {
        const int64_t owner = s->columnInt64(plan->columnCount);
        auto found = std::lower_bound(read.ownerKeys.begin(), read.ownerKeys.end(), owner);
        if (found == read.ownerKeys.end() || *found != owner) continue;
        if (auto o = materialize(destination, *s, *plan)) lists[found - read.ownerKeys.begin()].push_back(std::move(o));
    }
    releaseStatement(cached, *s);
    if (rc != SQLITE_DONE) {
        // Each owner's own fetch reads its rows and reports the failure.
        read.ownerKeys.clear();
        read.lists.clear();
        return std::nullopt;
    }
    // Each list in the order of its owner's fetch; the rows, walked owner by owner, read their own relationships
    // ahead in turn.
    std::vector<ManagedObjectPtr> walked;
    for (auto& list : lists) {
        std::sort(list.begin(), list.end(), [](const ManagedObjectPtr& a, const ManagedObjectPtr& b) {
            return a->objectID().primaryKey < b->objectID().primaryKey;
        });
    }
    for (int64_t owner : walk) {
        const auto& list =
            lists[std::lower_bound(read.ownerKeys.begin(), read.ownerKeys.end(), owner) - read.ownerKeys.begin()];
        walked.insert(walked.end(), list.begin(), list.end());
    }
    rememberBatch(walked);
    for (size_t k = 0; k < lists.size(); ++k) read.lists[k] = std::move(lists[k]);
    auto mine = std::lower_bound(read.ownerKeys.begin(), read.ownerKeys.end(), object.id_.primaryKey);
    std::optional<std::vector<ManagedObjectPtr>> out = std::move(read.lists[mine - read.ownerKeys.begin()]);
    read.lists[mine - read.ownerKeys.begin()].reset();
    return out;
}

ManagedObjectPtr ManagedObjectContext::insertNewObjectForEntityForName(std::string_view entityName) {
    const EntityDescription* e = model_->entityNamed(entityName);
    QF_ASSERT_MSG(e && !e->abstract, "Cannot insert an object of entity " + std::string(entityName));
    ManagedObjectPtr object;
    if (model_->objectFactory()) object = model_->objectFactory()(*e, weak_from_this());
    if (!object) object = std::make_shared<ManagedObject>(*e, weak_from_this());
    object->id_.temporarySerial = nextTemporarySerial_++;
    object->inserted_ = true;
    for (auto& info : object->slotInfo_) info |= ManagedObject::kLoaded;
    changed_.push_back(object);
    object->awakeFromInsert();
    return object;
}

void ManagedObjectContext::deleteObject(const ManagedObjectPtr& object) {
    if (!object || object->deleted_) return;
    object->deleted_ = true;
    if (object->inserted_) {
        // Never saved, it has no row to delete: the context lets it go, with the links that named it. Its values go
        // too (it reads as empty from now on): objects made together point at each other through a relationship
        // and its inverse, and would otherwise keep each other alive once no one else holds them.
        std::erase(changed_, object);
        std::erase_if(pendingLinks_, [&](const Link& link) { return link.a == object || link.b == object; });
        object->batch_.reset();
        object->values_.clear();
        for (auto& info : object->slotInfo_) info &= 0xFFu;  // still loaded, every value nil
        return;
    }
    if (std::find(changed_.begin(), changed_.end(), object) == changed_.end()) changed_.push_back(object);
}

void ManagedObjectContext::noteChanged(ManagedObject& object) {
    auto self = std::static_pointer_cast<ManagedObject>(object.shared_from_this());
    if (object.inserted_ || object.deleted_) return;  // already held
    if (object.dirtySlots_.size() == 1) changed_.push_back(self);
}

void ManagedObjectContext::addLink(ManagedObject& a, const RelationshipDescription& r, const ManagedObjectPtr& b,
                                   bool add) {
    pendingLinks_.push_back({std::static_pointer_cast<ManagedObject>(a.shared_from_this()), &r, b, add});
}

std::vector<ManagedObjectPtr> ManagedObjectContext::insertedObjects() const {
    std::vector<ManagedObjectPtr> out;
    for (const auto& c : changed_) {
        if (c->isInserted() && !c->isDeleted()) out.push_back(c);
    }
    return out;
}

std::vector<ManagedObjectPtr> ManagedObjectContext::updatedObjects() const {
    std::vector<ManagedObjectPtr> out;
    for (const auto& c : changed_) {
        if (c->isUpdated()) out.push_back(c);
    }
    return out;
}

Value ManagedObjectContext::valueForStore(const ManagedObject& object, const PropertySlot& p) const {
    const Value& v = object.peekValue(p.slot);
    if (p.relationship) {
        if (auto target = v.objectAs<ManagedObject>()) {
            return target->isDeleted() ? Value() : Value(Number::fromInt64(target->objectID().primaryKey));
        }
        return v;  // a primary key or nil
    }
    switch (p.attribute->type) {
        case AttributeType::Boolean:
            return v.isNilOrNull() ? Value() : Value(Number::fromInt64(v.boolValue() ? 1 : 0));
        case AttributeType::Transformable:
            if (v.isNilOrNull() || !object.hasState(p.slot, ManagedObject::kTransformed)) {
                return v;  // raw archive bytes as read
            }
            if (model_->valueTransformer().encode) {
                auto bytes = model_->valueTransformer().encode(v, *p.attribute);
                return bytes ? Value(std::move(*bytes)) : Value();
            }
            return v.isData() ? v : Value();
        default:
            return v;
    }
}

bool ManagedObjectContext::save(QFError* error) {
    if (!hasChanges()) return true;
    if (!db_->exec("BEGIN IMMEDIATE", error)) return false;
    auto fail = [&](const std::string& what) {
        QFSetError(error, db_->lastError(what));
        db_->exec("ROLLBACK");
        return false;
    };
    // 1. Primary keys for new objects, from Z_MAX of their root entity.
    std::unordered_map<const EntityDescription*, int64_t> maxKeys;
    std::vector<std::pair<ManagedObjectPtr, int64_t>> assigned;
    for (const auto& o : changed_) {
        if (!o->inserted_ || o->deleted_) continue;
        const EntityDescription* root = o->entity().root();
        auto it = maxKeys.find(root);
        if (it == maxKeys.end()) {
            auto s = db_->prepare("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = ?");
            s.bind(1, Value(root->name));
            int64_t max = s.valid() && s.step() == SQLITE_ROW ? s.columnInt64(0) : 0;
            it = maxKeys.emplace(root, max).first;
        }
        assigned.emplace_back(o, ++it->second);
        o->id_.primaryKey = it->second;
    }
    auto undoKeys = [&] {
        for (auto& [o, pk] : assigned) o->id_.primaryKey = 0;
    };
    // 2. Rows.
    for (const auto& o : changed_) {
        const EntityMapping& m = layout_.mapping(o->entity());
        if (!m.tableExists || m.number == 0) {
            undoKeys();
            return fail("the store has no table for entity " + o->entity().name);
        }
        const auto& slots = o->entity().slots();
        if (o->deleted_) {
            if (o->inserted_) continue;
            auto s = db_->prepare("DELETE FROM " + q(m.table) + " WHERE Z_PK = ?");
            s.bindInt64(1, o->id_.primaryKey);
            if (s.step() != SQLITE_DONE) return undoKeys(), fail("delete");
            // Nullify what pointed at the row.
            for (const auto& [name, p] : o->entity().propertyIndex) {
                const RelationshipDescription* r = p.relationship;
                if (!r || !r->inverse) continue;
                if (r->isManyToMany()) {
                    if (const JoinMapping* j = layout_.join(*r)) {
                        auto d = db_->prepare("DELETE FROM " + q(j->table) + " WHERE " + q(j->selfColumn) + " = ?");
                        d.bindInt64(1, o->id_.primaryKey);
                        d.step();
                    }
                    continue;
                }
                if (r->inverse->toMany) continue;
                const EntityMapping& dm = layout_.mapping(*r->destination);
                const PropertySlot* ip = r->destination->propertyNamed(r->inverse->name);
                if (!ip || !dm.tableExists || dm.slotColumns[ip->slot].empty()) continue;
                const std::string& c = dm.slotColumns[ip->slot];
                auto u = db_->prepare("UPDATE " + q(dm.table) + " SET " + q(c) + " = NULL WHERE " + q(c) + " = ?");
                u.bindInt64(1, o->id_.primaryKey);
                u.step();
            }
            continue;
        }
        std::vector<std::pair<std::string, Value>> values;
        if (o->inserted_) {
            for (const PropertySlot& p : slots) {
                if (!m.slotColumns[p.slot].empty()) values.emplace_back(m.slotColumns[p.slot], valueForStore(*o, p));
            }
            std::string cols = "Z_PK, Z_ENT, Z_OPT", marks = "?, ?, 1";
            for (const auto& [c, v] : values) cols += ", " + q(c), marks += ", ?";
            auto s = db_->prepare("INSERT INTO " + q(m.table) + " (" + cols + ") VALUES (" + marks + ")");
            if (!s.valid()) return undoKeys(), fail("insert into " + m.table);
            s.bindInt64(1, o->id_.primaryKey);
            s.bindInt64(2, m.number);
            for (size_t i = 0; i < values.size(); ++i) s.bind(static_cast<int>(i) + 3, values[i].second);
            if (s.step() != SQLITE_DONE) return undoKeys(), fail("insert into " + m.table);
        } else {
            std::string set = "Z_OPT = Z_OPT + 1";
            for (int slot : o->dirtySlots_) {
                if (m.slotColumns[slot].empty()) continue;
                values.emplace_back(m.slotColumns[slot], valueForStore(*o, slots[slot]));
                set += ", " + q(m.slotColumns[slot]) + " = ?";
            }
            auto s = db_->prepare("UPDATE " + q(m.table) + " SET " + set + " WHERE Z_PK = ?");
            if (!s.valid()) return undoKeys(), fail("update " + m.table);
            for (size_t i = 0; i < values.size(); ++i) s.bind(static_cast<int>(i) + 1, values[i].second);
            s.bindInt64(static_cast<int>(values.size()) + 1, o->id_.primaryKey);
            if (s.step() != SQLITE_DONE) return undoKeys(), fail("update " + m.table);
        }
    }
    // 3. Many-to-many links, written through whichever side's join mapping the store has.
    for (const Link& l : pendingLinks_) {
        if (l.a->deleted_ || l.b->deleted_) continue;
        const JoinMapping* j = layout_.join(*l.relationship);
        int64_t self = l.a->id_.primaryKey, other = l.b->id_.primaryKey;
        if (!j && l.relationship->inverse) {
            j = layout_.join(*l.relationship->inverse);
            std::swap(self, other);
        }
        if (!j) return undoKeys(), fail("no join table for " + l.relationship->name);
        auto s = db_->prepare(l.add ? "INSERT OR IGNORE INTO " + q(j->table) + " (" + q(j->selfColumn) + ", " +
                                          q(j->otherColumn) + ") VALUES (?, ?)"
                                    : "DELETE FROM " + q(j->table) + " WHERE " + q(j->selfColumn) + " = ? AND " +
                                          q(j->otherColumn) + " = ?");
        s.bindInt64(1, self);
        s.bindInt64(2, other);
        if (s.step() != SQLITE_DONE) return undoKeys(), fail("join table " + j->table);
    }
    // 4. Key counters.
    for (auto& [root, max] : maxKeys) {
        auto s = db_->prepare("UPDATE Z_PRIMARYKEY SET Z_MAX = ? WHERE Z_NAME = ?");
        s.bindInt64(1, max);
        s.bind(2, Value(root->name));
        if (s.step() != SQLITE_DONE) return undoKeys(), fail("Z_PRIMARYKEY");
    }
    if (!db_->exec("COMMIT", error)) {
        undoKeys();
        db_->exec("ROLLBACK");
        return false;
    }
    saves_++;
    // The objects are now plain saved rows; object references in to-one slots become keys again so that related
    // objects do not keep each other alive.
    for (const auto& o : changed_) {
        if (o->deleted_) {
            registry_.erase(o->entity().root(), o->id_.primaryKey);
            continue;
        }
        o->inserted_ = false;
        o->dirtySlots_.clear();
        for (const PropertySlot& p : o->entity().slots()) {
            if (!p.relationship) continue;
            if (auto t = o->peekValue(p.slot).objectAs<ManagedObject>()) {
                o->valueAt(p.slot) = t->deleted_ ? Value() : Value(Number::fromInt64(t->id_.primaryKey));
            }
        }
        registry_.set(o->entity().root(), o->id_.primaryKey, o);
    }
    changed_.clear();
    pendingLinks_.clear();
    return true;
}

void ManagedObjectContext::refreshObject(const ManagedObjectPtr& object) {
    if (!object || object->inserted_ || object->deleted_ || !object->dirtySlots_.empty()) return;
    object->turnIntoFault();
}

void ManagedObjectContext::refreshAllObjects() {
    // The related rows that fetches read ahead go too; they are let go after the walk of the registry, which
    // their going changes.
    std::vector<std::shared_ptr<FetchBatch>> batches;
    registry_.eraseIf([&batches](const ManagedObject& o) {
        const bool forget = !o.inserted_ && !o.deleted_ && o.dirtySlots_.empty();
        if (forget && o.batch_ && (batches.empty() || batches.back() != o.batch_)) batches.push_back(o.batch_);
        return forget;
    });
    std::vector<ManagedObjectPtr> released;
    for (const auto& batch : batches) {
        for (auto& read : batch->reads) {
            std::move(read.held.begin(), read.held.end(), std::back_inserter(released));
            for (auto& list : read.lists) {
                if (list) std::move(list->begin(), list->end(), std::back_inserter(released));
            }
        }
        batch->reads.clear();
    }
}

ManagedObjectContext::Registry::PerRoot& ManagedObjectContext::Registry::perRoot(const EntityDescription* root) {
    if (root != lastRoot_) {
        last_ = &roots_[root];
        lastRoot_ = root;
    }
    return *last_;
}

std::weak_ptr<ManagedObject>* ManagedObjectContext::Registry::PerRoot::slot(int64_t pk) const {
    if (pk < 0) return nullptr;
    const uint64_t page = static_cast<uint64_t>(pk) / kPageSlots;
    if (page >= pages.size() || !pages[page]) return nullptr;
    return &pages[page]->slots[static_cast<uint64_t>(pk) % kPageSlots];
}

void ManagedObjectContext::Registry::PerRoot::clear(int64_t pk) {
    if (!slot(pk)) return;
    const uint64_t page = static_cast<uint64_t>(pk) / kPageSlots, index = static_cast<uint64_t>(pk) % kPageSlots;
    pages[page]->slots[index].reset();
    pages[page]->used.reset(index);
    if (pages[page]->used.none()) pages[page].reset();
}

ManagedObjectPtr ManagedObjectContext::Registry::find(const EntityDescription* root, int64_t pk) const {
    auto it = roots_.find(root);
    if (it == roots_.end()) return nullptr;
    const PerRoot& r = it->second;
    if (const auto* entry = r.slot(pk)) {
        if (auto o = entry->lock()) return o;
    }
    if (r.sparse.empty()) return nullptr;
    auto s = r.sparse.find(pk);
    return s == r.sparse.end() ? nullptr : s->second.lock();
}

void ManagedObjectContext::Registry::set(const EntityDescription* root, int64_t pk, const ManagedObjectPtr& object) {
    PerRoot& r = perRoot(root);
    r.count++;
    if (pk >= 0 && static_cast<uint64_t>(pk) < 2 * r.count + 65536) {
        const uint64_t page = static_cast<uint64_t>(pk) / kPageSlots, index = static_cast<uint64_t>(pk) % kPageSlots;
        if (page >= r.pages.size()) r.pages.resize(page + 1);
        if (!r.pages[page]) r.pages[page] = std::make_unique<Page>();
        r.pages[page]->slots[index] = object;
        r.pages[page]->used.set(index);
        if (!r.sparse.empty()) r.sparse.erase(pk);
    } else {
        r.sparse[pk] = object;
    }
}

void ManagedObjectContext::Registry::erase(const EntityDescription* root, int64_t pk) {
    auto it = roots_.find(root);
    if (it == roots_.end()) return;
    PerRoot& r = it->second;
    r.clear(pk);
    r.sparse.erase(pk);
}

void ManagedObjectContext::Registry::eraseExpired(const EntityDescription* root, int64_t pk) {
    auto it = roots_.find(root);
    if (it == roots_.end()) return;
    PerRoot& r = it->second;
    if (auto* entry = r.slot(pk)) {
        if (entry->expired()) r.clear(pk);
        return;
    }
    auto s = r.sparse.find(pk);
    if (s != r.sparse.end() && s->second.expired()) r.sparse.erase(s);
}

void ManagedObjectContext::Registry::eraseIf(const std::function<bool(const ManagedObject&)>& test) {
    // An object whose last holder was this walk is released after it: its going takes its own entry out of the
    // maps being walked.
    std::vector<ManagedObjectPtr> seen;
    for (auto& [root, r] : roots_) {
        for (auto& page : r.pages) {
            if (!page) continue;
            for (size_t i = 0; i < kPageSlots; ++i) {
                if (!page->used.test(i)) continue;
                auto o = page->slots[i].lock();
                if (!o || test(*o)) {
                    page->slots[i].reset();
                    page->used.reset(i);
                }
                if (o) seen.push_back(std::move(o));
            }
            if (page->used.none()) page.reset();
        }
        std::erase_if(r.sparse, [&](const auto& entry) {
            auto o = entry.second.lock();
            const bool gone = !o || test(*o);
            if (o) seen.push_back(std::move(o));
            return gone;
        });
    }
}

}  // namespace plat::cd
