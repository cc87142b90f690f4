// The old-store object layer: creating stores, reading them back through every kind of fetch, tolerant reading of
// stores whose schema differs from the model, and refusing files that are no store.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "platform/coredata/ManagedObjectContext.h"
#include "tests/support/StoreDamage.h"
#include "tests/support/TempDir.h"

using namespace plat;
using namespace plat::cd;
using Op = FetchCondition::Op;

namespace {

// Shelf(1) > Box(2), Book(3) > Note(4) ... numbered by the pre-order alphabetical walk:
// Author 1, Book 2, Note 3, Shelf 4, Box 5 (Box is a sub-entity of Shelf).
constexpr const char* kModel = R"({"name": "Test", "entities": [
 {"name": "Book", "className": "Book", "attributes": [{"name": "title", "type": "string"},
   {"name": "pages", "type": "integer32"}, {"name": "read", "type": "boolean"}, {"name": "added", "type": "date"}],
  "relationships": [{"name": "shelf", "destination": "Shelf", "inverse": "books"},
   {"name": "authors", "destination": "Author", "inverse": "books", "toMany": true},
   {"name": "note", "destination": "Note", "inverse": "book"}]},
 {"name": "Note", "attributes": [{"name": "text", "type": "string"}],
  "relationships": [{"name": "book", "destination": "Book", "inverse": "note"}]},
 {"name": "Author", "attributes": [{"name": "name", "type": "string"}],
  "relationships": [{"name": "books", "destination": "Book", "inverse": "authors", "toMany": true}]},
 {"name": "Shelf", "attributes": [{"name": "title", "type": "string"}],
  "relationships": [{"name": "books", "destination": "Book", "inverse": "shelf", "toMany": true}]},
 {"name": "Box", "parent": "Shelf", "attributes": [{"name": "title", "type": "string"}, {"name": "size", "type": "integer64"}]}
]})";

std::shared_ptr<ManagedObjectModel> testModel() {
    QFError e;
    auto m = ManagedObjectModel::modelFromJSON(kModel, &e);
    EXPECT_TRUE(m) << e.text();
    return m;
}

void execSQL(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
    sqlite3_free(msg);
    sqlite3_close(db);
}

std::vector<std::string> titles(const std::vector<ManagedObjectPtr>& objects, const char* key = "title") {
    std::vector<std::string> out;
    for (const auto& o : objects) out.push_back(o->valueForKey(key).stringValue("<nil>"));
    return out;
}

class ManagedObjectContextTest : public ::testing::Test {
protected:
    lktest::TempDir dir;
    std::string path = dir.file("Store.sqlite");

    std::shared_ptr<ManagedObjectContext> create() {
        QFError e;
        auto ctx = ManagedObjectContext::open(path, testModel(), {.createIfMissing = true}, &e);
        EXPECT_TRUE(ctx) << e.text();
        return ctx;
    }
    std::shared_ptr<ManagedObjectContext> reopen() {
        QFError e;
        auto ctx = ManagedObjectContext::open(path, testModel(), {.queryOnly = true}, &e);
        EXPECT_TRUE(ctx) << e.text();
        return ctx;
    }
    // Three books on a shelf, one in a box, two authors, one note.
    void fill() {
        auto ctx = create();
        auto shelf = ctx->insertNewObjectForEntityForName("Shelf");
        shelf->setValue("title", Value("Hall"));
        auto box = ctx->insertNewObjectForEntityForName("Box");
        box->setValue("title", Value("Attic box"));
        box->setValue("size", Value(3));
        auto ann = ctx->insertNewObjectForEntityForName("Author");
        ann->setValue("name", Value("Ann"));
        auto bob = ctx->insertNewObjectForEntityForName("Author");
        bob->setValue("name", Value("Bob"));
        struct B {
            const char* title;
            Value pages;
            Value read;
            double added;
            ManagedObjectPtr shelf;
        };
        const B books[] = {{"Émile", Value(300), Value(true), 30, shelf},
                           {"Candide", Value(), Value(false), 10, shelf},
                           {"Zadig", Value(0), Value(), 20, box}};
        for (const auto& b : books) {
            auto o = ctx->insertNewObjectForEntityForName("Book");
            o->setValue("title", Value(b.title));
            o->setValue("pages", b.pages);
            o->setValue("read", b.read);
            o->setValue("added", Value(Date(b.added)));
            o->setValue("shelf", Value(b.shelf));
            o->addObject("authors", ann);
            if (std::string(b.title) == "Zadig") {
                o->addObject("authors", bob);
                auto note = ctx->insertNewObjectForEntityForName("Note");
                note->setValue("text", Value("signed"));
                note->setValue("book", Value(o));
                EXPECT_EQ(o->valueForKey("note").objectAs<ManagedObject>(), note);
            }
        }
        QFError e;
        ASSERT_TRUE(ctx->save(&e)) << e.text();
    }
};

TEST_F(ManagedObjectContextTest, WritesTheLayoutTablesAndColumns) {
    fill();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    auto scalar = [&](const char* sql) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
        std::string out;
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            if (!out.empty()) out += "|";
            auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            out += t ? t : "NULL";
        }
        sqlite3_finalize(s);
        return out;
    };
    EXPECT_EQ(scalar("SELECT Z_ENT || ':' || Z_NAME || ':' || Z_SUPER || ':' || Z_MAX FROM Z_PRIMARYKEY ORDER BY Z_ENT"),
              "1:Author:0:2|2:Book:0:3|3:Note:0:1|4:Shelf:0:2|5:Box:4:0");
    // Box's own "title" is the second declaration of the name in ZSHELF.
    EXPECT_EQ(scalar("SELECT Z_ENT || ':' || IFNULL(ZTITLE, '-') || ':' || IFNULL(ZTITLE1, '-') || ':' || IFNULL(ZSIZE, '-') "
                     "FROM ZSHELF ORDER BY Z_PK"),
              "4:Hall:-:-|5:-:Attic box:3");
    EXPECT_EQ(scalar("SELECT ZTITLE || ':' || IFNULL(ZPAGES, 'NULL') || ':' || IFNULL(ZREAD, 'NULL') || ':' || ZADDED "
                     "|| ':' || ZSHELF || ':' || IFNULL(ZNOTE, '-') FROM ZBOOK ORDER BY Z_PK"),
              "Émile:300:1:30:1:-|Candide:NULL:0:10:1:-|Zadig:0:NULL:20:2:1");
    EXPECT_EQ(scalar("SELECT ZBOOK FROM ZNOTE"), "3");
    // Many-to-many: Author(1).books <-> Book(2).authors; the lower entity number names the table, each column is
    // named by the entity number of the key it holds and the relationship that points at that entity.
    EXPECT_EQ(scalar("SELECT Z_1AUTHORS || '-' || Z_2BOOKS FROM Z_1BOOKS ORDER BY 1"), "1-1|1-2|1-3|2-3");
    EXPECT_EQ(scalar("SELECT Z_VERSION FROM Z_METADATA"), "1");
    sqlite3_close(db);
}

TEST_F(ManagedObjectContextTest, FetchesByEveryConditionKind) {
    fill();
    auto ctx = reopen();
    auto ann = ctx->executeFetchRequest(FetchRequest("Author").where("name", Op::Equal, Value("Ann")))->at(0);
    auto hall = ctx->executeFetchRequest(FetchRequest("Shelf").where("title", Op::Equal, Value("Hall")))->at(0);
    struct Case {
        const char* name;
        FetchRequest request;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"all", FetchRequest("Book"), {"Émile", "Candide", "Zadig"}},
        {"equal", FetchRequest("Book").where("pages", Op::Equal, Value(300)), {"Émile"}},
        {"equal nil", FetchRequest("Book").where("pages", Op::Equal, Value()), {"Candide"}},
        {"nil or zero", FetchRequest("Book").where("pages", Op::IsNilOrZero), {"Candide", "Zadig"}},
        {"not equal counts nil", FetchRequest("Book").where("pages", Op::NotEqual, Value(0)), {"Émile", "Candide"}},
        {"less", FetchRequest("Book").where("pages", Op::Less, Value(301)), {"Émile", "Zadig"}},
        {"at least", FetchRequest("Book").where("pages", Op::GreaterOrEqual, Value(1)), {"Émile"}},
        {"bool", FetchRequest("Book").where("read", Op::Equal, Value(true)), {"Émile"}},
        {"date", FetchRequest("Book").where("added", Op::Less, Value(Date(25))), {"Candide", "Zadig"}},
        {"sorted", FetchRequest("Book").sortedBy("added"), {"Candide", "Zadig", "Émile"}},
        {"sorted descending, limit", FetchRequest("Book").sortedBy("title", false).limit(2), {"Émile", "Zadig"}},
        {"contains folds case and accents", FetchRequest("Book").where("title", Op::Contains, Value("EMI")), {"Émile"}},
        {"begins with", FetchRequest("Book").where("title", Op::BeginsWith, Value("cand")), {"Candide"}},
        {"begins with is not contains", FetchRequest("Book").where("title", Op::BeginsWith, Value("and")), {}},
        {"to-one object", FetchRequest("Book").where("shelf", Op::Equal, Value(hall)), {"Émile", "Candide"}},
        {"to-one key path", FetchRequest("Book").where("shelf.title", Op::Equal, Value("Attic box")), {}},
        {"sub-entity key path", FetchRequest("Book").where("note.text", Op::Equal, Value("signed")), {"Zadig"}},
        {"member of many-to-many", FetchRequest("Author").where("books", Op::HasMember,
             ctx->executeFetchRequest(FetchRequest("Book").where("title", Op::Equal, Value("Zadig")))->at(0)),
         {"Ann", "Bob"}},
        {"any across many-to-many", FetchRequest("Book").where("authors.name", Op::Equal, Value("Bob")), {"Zadig"}},
        {"any across one-to-many", FetchRequest("Shelf").where("books.title", Op::Equal, Value("Zadig")), {"Attic box"}},
        {"sub-entities included", FetchRequest("Shelf"), {"Hall", "Attic box"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFError e;
        auto rows = ctx->executeFetchRequest(c.request, &e);
        ASSERT_TRUE(rows) << e.text();
        bool author = c.request.entityName == "Author";
        EXPECT_EQ(titles(*rows, author ? "name" : "title"), c.expected);
    }
    FetchRequest onlyShelves("Shelf");
    onlyShelves.includesSubentities = false;
    EXPECT_EQ(titles(*ctx->executeFetchRequest(onlyShelves)), std::vector<std::string>{"Hall"});
    EXPECT_EQ(*ctx->countForFetchRequest(FetchRequest("Book").where("authors.name", Op::Equal, Value("Ann"))), 3u);
    (void)ann;
}

// Before saving, a fetch answers what the same fetch answers after saving: deleted rows are left out, inserted
// objects are matched in memory by the same conditions and take their place in sort order and limit.
TEST_F(ManagedObjectContextTest, FetchesBeforeSavingSeeInsertsAndDeletes) {
    fill();
    QFError e;
    auto ctx = ManagedObjectContext::open(path, testModel(), {}, &e);
    ASSERT_TRUE(ctx) << e.text();
    auto one = [&](const char* entity, const char* key, const char* value) {
        return ctx->executeFetchRequest(FetchRequest(entity).where(key, Op::Equal, Value(value)))->at(0);
    };
    auto hall = one("Shelf", "title", "Hall");
    ctx->deleteObject(one("Book", "title", "Candide"));
    auto adolphe = ctx->insertNewObjectForEntityForName("Book");
    adolphe->setValue("title", Value("Adolphe"));
    adolphe->setValue("pages", Value(50));
    adolphe->setValue("read", Value(false));
    adolphe->setValue("added", Value(Date(5)));
    adolphe->setValue("shelf", Value(hall));
    adolphe->addObject("authors", one("Author", "name", "Bob"));
    auto cellar = ctx->insertNewObjectForEntityForName("Box");
    cellar->setValue("title", Value("Cellar box"));
    auto gone = ctx->insertNewObjectForEntityForName("Book");
    gone->setValue("title", Value("Inserted and deleted"));
    ctx->deleteObject(gone);

    EXPECT_EQ(titles(*ctx->executeFetchRequest(FetchRequest("Book"))),
              (std::vector<std::string>{"Émile", "Zadig", "Adolphe"}));
    EXPECT_EQ(titles(*ctx->executeFetchRequest(FetchRequest("Book").where("shelf", Op::Equal, Value(hall)))),
              (std::vector<std::string>{"Émile", "Adolphe"}));
    // Stored rows changed but not saved are matched and sorted by their new values: Zadig leaves the books
    // without pages and now begins with "ad"; Émile now has 40 pages and the earliest date.
    auto zadig = one("Book", "title", "Zadig");
    zadig->setValue("title", Value("Adam"));
    zadig->setValue("pages", Value(60));
    auto emile = one("Book", "title", "Émile");
    emile->setValue("pages", Value(40));
    emile->setValue("added", Value(Date(1)));
    EXPECT_EQ(titles(*ctx->executeFetchRequest(FetchRequest("Book").where("title", Op::BeginsWith, Value("ad")))),
              (std::vector<std::string>{"Adam", "Adolphe"}));
    FetchRequest onlyShelves("Shelf");
    onlyShelves.includesSubentities = false;
    const FetchRequest requests[] = {
        FetchRequest("Book"),
        FetchRequest("Book").sortedBy("added"),
        FetchRequest("Book").sortedBy("title", false).limit(2),
        FetchRequest("Book").sortedBy("title").limit(1),
        FetchRequest("Book").where("pages", Op::Equal, Value(50)),
        FetchRequest("Book").where("pages", Op::IsNilOrZero),
        FetchRequest("Book").where("pages", Op::NotEqual, Value(0)),
        FetchRequest("Book").where("pages", Op::Less, Value(100)),
        FetchRequest("Book").where("pages", Op::GreaterOrEqual, Value(50)),
        FetchRequest("Book").where("read", Op::Equal, Value(false)),
        FetchRequest("Book").where("added", Op::Less, Value(Date(25))),
        FetchRequest("Book").where("title", Op::Contains, Value("DOL")),
        FetchRequest("Book").where("title", Op::BeginsWith, Value("ad")),
        FetchRequest("Book").where("shelf.title", Op::Equal, Value("Hall")),
        FetchRequest("Book").where("authors.name", Op::Equal, Value("Bob")),
        FetchRequest("Shelf"),
        FetchRequest("Shelf").sortedBy("title"),
        onlyShelves,
    };
    std::vector<std::vector<std::string>> before;
    for (const auto& r : requests) before.push_back(titles(*ctx->executeFetchRequest(r)));
    ASSERT_TRUE(ctx->save(&e)) << e.text();
    auto saved = reopen();
    for (size_t i = 0; i < std::size(requests); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(before[i], titles(*saved->executeFetchRequest(requests[i])));
    }
}

TEST_F(ManagedObjectContextTest, TraversesRelationshipsAndKeepsIdentity) {
    fill();
    auto ctx = reopen();
    auto zadig = ctx->executeFetchRequest(FetchRequest("Book").where("title", Op::Equal, Value("Zadig")))->at(0);
    auto box = zadig->valueForKey("shelf").objectAs<ManagedObject>();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->entity().name, "Box");
    EXPECT_EQ(box->valueForKey("size").int64Value(), 3);
    EXPECT_EQ(box->valueForKey("books").array()->size(), 1u);
    EXPECT_EQ(box->valueForKey("books").array()->at(0).objectAs<ManagedObject>(), zadig);
    EXPECT_EQ(titles(*ctx->executeFetchRequest(FetchRequest("Box"))), std::vector<std::string>{"Attic box"});
    EXPECT_EQ(ctx->executeFetchRequest(FetchRequest("Box"))->at(0), box);
    auto note = zadig->valueForKey("note").objectAs<ManagedObject>();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->valueForKey("book").objectAs<ManagedObject>(), zadig);
    EXPECT_EQ(zadig->valueForKey("authors").array()->size(), 2u);
    EXPECT_TRUE(zadig->valueForKey("read").isNil());
    EXPECT_TRUE(zadig->valueForKey("noSuchKey").isNil());
    EXPECT_EQ(zadig->valueForKey("pages").number()->typeCode(), 'i');
    auto again = ctx->existingObjectWithID(zadig->objectID());
    EXPECT_EQ(again, zadig);
}

TEST_F(ManagedObjectContextTest, SavesUpdatesDeletesAndLinksInOneTransaction) {
    fill();
    {
        QFError e;
        auto ctx = ManagedObjectContext::open(path, testModel(), {}, &e);
        ASSERT_TRUE(ctx);
        auto books = *ctx->executeFetchRequest(FetchRequest("Book"));
        EXPECT_FALSE(ctx->hasChanges());
        books[1]->setValue("pages", Value(99));
        EXPECT_EQ(ctx->updatedObjects().size(), 1u);
        auto bob = ctx->executeFetchRequest(FetchRequest("Author").where("name", Op::Equal, Value("Bob")))->at(0);
        books[0]->addObject("authors", bob);
        EXPECT_EQ(bob->valueForKey("books").array()->size(), 2u);  // pending links are seen before the save
        books[2]->removeObject("authors", bob);
        ctx->deleteObject(books[2]->valueForKey("note").objectAs<ManagedObject>());
        ASSERT_TRUE(ctx->save(&e)) << e.text();
    }
    auto ctx = reopen();
    auto books = *ctx->executeFetchRequest(FetchRequest("Book"));
    EXPECT_EQ(books[1]->valueForKey("pages").int64Value(), 99);
    EXPECT_TRUE(books[2]->valueForKey("note").isNil());
    EXPECT_EQ(*ctx->countForFetchRequest(FetchRequest("Note")), 0u);
    EXPECT_EQ(titles(*ctx->executeFetchRequest(FetchRequest("Book").where("authors.name", Op::Equal, Value("Bob")))),
              std::vector<std::string>{"Émile"});
    // A query-only context refuses to write and keeps the store as it was.
    books[0]->setValue("title", Value("changed"));
    QFError e;
    EXPECT_FALSE(ctx->save(&e));
    EXPECT_TRUE(e.isSet());
    EXPECT_EQ(titles(*reopen()->executeFetchRequest(FetchRequest("Book"))).front(), "Émile");
}

TEST_F(ManagedObjectContextTest, ReadsStoresWhoseSchemaDiffersFromTheModel) {
    // An older store: no ZNOTE table, no ZPAGES column, an extra column, and the second "title" of ZSHELF holding
    // the shelf's own title (the store's column order differs from the one the rule gives).
    execSQL(path,
            "CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);"
            "INSERT INTO Z_PRIMARYKEY VALUES (1,'Author',0,0),(2,'Book',0,2),(4,'Shelf',0,2),(5,'Box',4,0),"
            "(9,'Lamp',0,0);"
            "CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);"
            "INSERT INTO Z_METADATA VALUES (1, 'X', NULL);"
            "CREATE TABLE ZBOOK (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZTITLE VARCHAR, ZREAD INTEGER,"
            " ZSHELF INTEGER, ZCOLOUR VARCHAR);"
            "INSERT INTO ZBOOK VALUES (1,2,1,'Old',1,1,'red'),(2,2,1,'Older',0,2,'blue');"
            "CREATE TABLE ZSHELF (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZTITLE VARCHAR, "
            "ZTITLE1 VARCHAR, ZSIZE INTEGER);"
            "INSERT INTO ZSHELF VALUES (1,4,1,NULL,'Hall',NULL),(2,5,1,'Attic box',NULL,3);");
    auto ctx = reopen();
    auto books = *ctx->executeFetchRequest(FetchRequest("Book").sortedBy("pages"));
    ASSERT_EQ(titles(books), (std::vector<std::string>{"Old", "Older"}));
    EXPECT_TRUE(books[0]->valueForKey("pages").isNil());
    EXPECT_TRUE(books[0]->valueForKey("note").isNil());
    EXPECT_TRUE(books[0]->valueForKey("authors").array()->empty());
    EXPECT_EQ(*ctx->countForFetchRequest(FetchRequest("Note")), 0u);
    EXPECT_EQ(*ctx->countForFetchRequest(FetchRequest("Book").where("pages", Op::IsNilOrZero)), 2u);
    EXPECT_EQ(books[0]->valueForKey("shelf").objectAs<ManagedObject>()->valueForKey("title").stringValue(), "Hall");
    EXPECT_EQ(books[1]->valueForKey("shelf").objectAs<ManagedObject>()->valueForKey("title").stringValue(),
              "Attic box");
}

TEST_F(ManagedObjectContextTest, ReadsRowsThatOnlyTheWriteAheadLogHolds) {
    fill();
    // A writer that keeps its log: the new row lives only in "-wal" when the files are copied.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    sqlite3_exec(writer, "PRAGMA wal_autocheckpoint=0; INSERT INTO ZBOOK (Z_PK, Z_ENT, Z_OPT, ZTITLE) "
                         "VALUES (10, 2, 1, 'Walden');", nullptr, nullptr, nullptr);
    lktest::TempDir copy;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::copy_file(path + suffix, copy.file(std::string("Copy.sqlite") + suffix));
    }
    sqlite3_close(writer);
    ASSERT_GT(std::filesystem::file_size(copy.file("Copy.sqlite-wal")), 0u);
    QFError e;
    auto ctx = ManagedObjectContext::open(copy.file("Copy.sqlite"), testModel(), {.queryOnly = true}, &e);
    ASSERT_TRUE(ctx) << e.text();
    EXPECT_EQ(titles(*ctx->executeFetchRequest(FetchRequest("Book").where("title", Op::Equal, Value("Walden")))),
              std::vector<std::string>{"Walden"});
}

TEST_F(ManagedObjectContextTest, RefusesFilesThatAreNoStore) {
    struct Case {
        const char* name;
        std::string contents;  // empty: a SQLite database without the layout's tables
        int64_t code;
    };
    const Case cases[] = {{"text file", "This is not a database, just some text that is long enough.", 259},
                          {"sqlite without layout", "", 259},
                          {"missing file", "-", 260}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir.file(std::string(c.name) + ".sqlite");
        if (c.contents.empty()) {
            execSQL(file, "CREATE TABLE notes (x INTEGER); INSERT INTO notes VALUES (1);");
        } else if (c.contents != "-") {
            std::ofstream(file) << c.contents;
        }
        QFError e;
        EXPECT_FALSE(ManagedObjectContext::open(file, testModel(), {.queryOnly = true}, &e));
        EXPECT_EQ(e.domain, "NSCocoaErrorDomain");
        EXPECT_EQ(e.code, c.code) << e.text();
    }
}

TEST_F(ManagedObjectContextTest, ReportsUnknownEntitiesAndKeysAsErrors) {
    fill();
    auto ctx = reopen();
    for (const auto& request : {FetchRequest("Lamp"), FetchRequest("Book").where("colour", Op::Equal, Value("red")),
                                FetchRequest("Book").sortedBy("authors")}) {
        QFError e;
        EXPECT_FALSE(ctx->executeFetchRequest(request, &e));
        EXPECT_TRUE(e.isSet());
    }
}

TEST(ManagedObjectModelTest, RefusesBrokenModels) {
    for (const char* json : {"", "[]", R"({"entities": [{"name": "A", "parent": "B"}]})",
                             R"({"entities": [{"name": "A", "attributes": [{"name": "x", "type": "colour"}]}]})",
                             R"({"entities": [{"name": "A", "relationships": [{"name": "b", "destination": "B"}]}]})",
                             R"({"entities": [{"name": "A", "parent": "B"}, {"name": "B", "parent": "A"}]})"}) {
        SCOPED_TRACE(json);
        QFError e;
        EXPECT_FALSE(ManagedObjectModel::modelFromJSON(json, &e));
        EXPECT_EQ(e.code, 259);
    }
}

}  // namespace

namespace {

// Once an entity has been read, fetches read only the columns readers used; every other value still reads right,
// from the store on first use, and a value set before it was read is not overwritten by that read.
TEST_F(ManagedObjectContextTest, ReadsColumnsThatFetchesLeftOutOnFirstUse) {
    fill();
    auto model = testModel();
    auto open = [&] {
        QFError e;
        auto ctx = ManagedObjectContext::open(path, model, {}, &e);
        EXPECT_TRUE(ctx) << e.text();
        return ctx;
    };
    {
        auto first = open();
        auto books = *first->executeFetchRequest(FetchRequest("Book").sortedBy("title"));
        EXPECT_EQ(titles(books), (std::vector<std::string>{"Candide", "Zadig", "Émile"}));
        auto shelves = *first->executeFetchRequest(FetchRequest("Shelf").sortedBy("title"));
        EXPECT_EQ(titles(shelves), (std::vector<std::string>{"Attic box", "Hall"}));
    }
    auto ctx = open();
    auto books = *ctx->executeFetchRequest(FetchRequest("Book").sortedBy("title"));
    ASSERT_EQ(books.size(), 3u);
    // Changed behind the context's back after the fetch: a column the fetch left out shows the change.
    execSQL(path, "UPDATE ZBOOK SET ZPAGES = 301 WHERE ZTITLE = 'Émile'");
    auto emile = books[2];
    EXPECT_EQ(emile->valueForKey("pages").int64Value(), 301);
    EXPECT_EQ(emile->valueForKey("read"), Value(true));
    EXPECT_EQ(emile->valueForKey("added").date()->timeIntervalSinceReferenceDate(), 30);
    EXPECT_EQ(emile->valueForKey("shelf").objectAs<ManagedObject>()->valueForKey("title"), Value("Hall"));

    auto candide = books[0];
    candide->setValue("read", Value(true));
    EXPECT_TRUE(candide->valueForKey("pages").isNil()) << "a nil column stays nil";
    EXPECT_EQ(candide->valueForKey("read"), Value(true)) << "the pending change survives the read of the rest";
    QFError e;
    ASSERT_TRUE(ctx->save(&e)) << e.text();

    // Sub-entity rows in a fetch of the parent: their own columns arrive on use as well.
    auto shelves = *ctx->executeFetchRequest(FetchRequest("Shelf").sortedBy("title"));
    ASSERT_EQ(shelves.size(), 2u);
    EXPECT_EQ(shelves[0]->valueForKey("size").int64Value(), 3);
    auto reread = open();
    auto stored = *reread->executeFetchRequest(FetchRequest("Book").where("title", Op::Equal, Value("Candide")));
    EXPECT_EQ(stored.at(0)->valueForKey("read"), Value(true));
}

}  // namespace

namespace {

// Primary keys far from the dense range (which a damaged or hostile store may hold) and negative ones still give
// one object per row, and forgetting unchanged objects lets the rows be read anew.
TEST_F(ManagedObjectContextTest, KeepsOneObjectPerRowWhateverItsKey) {
    fill();
    execSQL(path, "INSERT INTO ZAUTHOR (Z_PK, Z_ENT, Z_OPT, ZNAME) VALUES (1099511627776, 1, 1, 'Far'), "
                  "(-5, 1, 1, 'Negative')");
    auto ctx = create();
    auto first = *ctx->executeFetchRequest(FetchRequest("Author").sortedBy("name"));
    ASSERT_EQ(titles(first, "name"), (std::vector<std::string>{"Ann", "Bob", "Far", "Negative"}));
    auto again = *ctx->executeFetchRequest(FetchRequest("Author").sortedBy("name"));
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(again[i], first[i]) << i;
    EXPECT_EQ(first[2]->objectID().primaryKey, 1099511627776);

    first[0]->setValue("name", Value("Anna"));
    ctx->refreshAllObjects();
    auto refreshed = *ctx->executeFetchRequest(FetchRequest("Author").sortedBy("name"));
    EXPECT_EQ(refreshed[0], first[0]) << "a changed object stays registered";
    EXPECT_NE(refreshed[2], first[2]) << "unchanged ones are read anew";
    EXPECT_EQ(refreshed[2]->valueForKey("name"), Value("Far"));
}

}  // namespace

namespace {

TEST_F(ManagedObjectContextTest, RefreshTurnsAnUnchangedObjectBackIntoAFaultThatReadsItsRowAgain) {
    fill();
    // A subclass hook sees the object turn into a fault.
    int faults = 0;
    class Counting : public ManagedObject {
    public:
        Counting(const EntityDescription& e, std::weak_ptr<ManagedObjectContext> c, int& n)
            : ManagedObject(e, std::move(c)), n_(n) {}
        void didTurnIntoFault() override { ++n_; }
        int& n_;
    };
    auto model = testModel();
    model->setObjectFactory([&faults](const EntityDescription& e, std::weak_ptr<ManagedObjectContext> c) {
        return std::make_shared<Counting>(e, std::move(c), faults);
    });
    QFError error;
    auto ctx = ManagedObjectContext::open(path, model, {}, &error);
    ASSERT_TRUE(ctx) << error.text();
    auto books = *ctx->executeFetchRequest(FetchRequest("Book").sortedBy("title"));
    ASSERT_EQ(titles(books), (std::vector<std::string>{"Candide", "Zadig", "Émile"}));
    auto zadig = books[1];
    ASSERT_EQ(zadig->valueForKey("pages"), Value(0));
    execSQL(path, "UPDATE ZBOOK SET ZTITLE = 'Zadig, or Destiny' WHERE ZTITLE = 'Zadig'");

    ctx->refreshObject(zadig);

    // Its values were let go: the row is read again on next use, by the same object.
    EXPECT_EQ(faults, 1);
    EXPECT_EQ(zadig->valueForKey("title"), Value("Zadig, or Destiny"));
    EXPECT_EQ(zadig->valueForKey("note").objectAs<ManagedObject>()->valueForKey("text"), Value("signed"));
    EXPECT_EQ(zadig->valueForKey("pages"), Value(0));
    auto again = *ctx->executeFetchRequest(FetchRequest("Book").where("title", Op::BeginsWith, Value("Zadig")));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], zadig);

    // A changed object keeps its change.
    books[0]->setValue("title", Value("Candide, or Optimism"));
    ctx->refreshObject(books[0]);
    EXPECT_EQ(books[0]->valueForKey("title"), Value("Candide, or Optimism"));
    EXPECT_EQ(faults, 1);
}

}  // namespace

// Damage that tolerant reading would take for missing data: with the integrity check asked for (as an import asks),
// each store is refused at open with an error naming the damage; a store whose entity table cannot be read is
// refused even without it. A healthy store passes the check.
TEST_F(ManagedObjectContextTest, DamagedStoresAreRefusedAtOpen) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        bool refusedWithoutCheck;
    };
    const Case cases[] = {
        {"healthy", [](const std::string&) {}, false},
        {"entity table dropped", [](const std::string& p) { execSQL(p, "DROP TABLE ZBOOK"); }, false},
        {"join table dropped", [](const std::string& p) { execSQL(p, "DROP TABLE " + lktest::firstJoinTableOf(p)); },
         false},
        {"entity column nulled",
         [](const std::string& p) { execSQL(p, "UPDATE ZBOOK SET Z_ENT = NULL WHERE Z_PK = 2"); }, false},
        {"damaged page of a table", [](const std::string& p) { lktest::damageFirstPageOf(p, "ZBOOK"); }, false},
        {"damaged page of Z_PRIMARYKEY", [](const std::string& p) { lktest::damageFirstPageOf(p, "Z_PRIMARYKEY"); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        fill();
        c.damage(path);
        bool healthy = std::string(c.name) == "healthy";
        QFError e;
        auto checked = ManagedObjectContext::open(path, testModel(), {.queryOnly = true, .checkIntegrity = true}, &e);
        EXPECT_EQ(checked != nullptr, healthy) << e.text();
        if (!healthy) {
            EXPECT_EQ(e.code, 259);
        }
        checked.reset();
        QFError plain;
        auto unchecked = ManagedObjectContext::open(path, testModel(), {.queryOnly = true}, &plain);
        EXPECT_EQ(unchecked == nullptr, c.refusedWithoutCheck) << plain.text();
    }
}

// Without the check, a read that fails is an error of that read and stays the context's read error, so that a
// caller which answers empty lists on failure still leaves a trace of it.
TEST_F(ManagedObjectContextTest, FailedReadsAreKeptAsTheReadError) {
    fill();
    lktest::damageFirstPageOf(path, "ZBOOK");
    auto ctx = reopen();
    ASSERT_TRUE(ctx);
    EXPECT_FALSE(ctx->readError().isSet());
    QFError e;
    EXPECT_FALSE(ctx->executeFetchRequest(FetchRequest("Book"), &e));
    EXPECT_TRUE(e.isSet());
    EXPECT_TRUE(ctx->readError().isSet());
    EXPECT_EQ(ctx->readError().code, e.code);
}

// A book and its note point at each other (a to-one with a to-one inverse): once their context and every outside
// reference are gone, neither keeps the other alive, whether inserted, read from the store or changed.
TEST_F(ManagedObjectContextTest, ObjectsThatPointAtEachOtherGoWithTheirContext) {
    fill();
    for (const bool fromStore : {false, true}) {
        SCOPED_TRACE(fromStore ? "read from the store" : "inserted");
        std::weak_ptr<ManagedObject> book, note;
        {
            QFError e;
            auto ctx = ManagedObjectContext::open(path, testModel(), {}, &e);
            ASSERT_TRUE(ctx) << e.text();
            ManagedObjectPtr b, n;
            if (fromStore) {
                auto notes = ctx->executeFetchRequest(FetchRequest("Note"));
                ASSERT_TRUE(notes && notes->size() == 1);
                n = notes->at(0);
                b = n->valueForKey("book").objectAs<ManagedObject>();
                ASSERT_TRUE(b);
                ASSERT_EQ(b->valueForKey("note").objectAs<ManagedObject>(), n);
                b->setValue("pages", Value(7));
            } else {
                b = ctx->insertNewObjectForEntityForName("Book");
                n = ctx->insertNewObjectForEntityForName("Note");
                n->setValue("book", Value(b));
                ASSERT_EQ(b->valueForKey("note").objectAs<ManagedObject>(), n);
            }
            book = b;
            note = n;
        }
        EXPECT_TRUE(book.expired());
        EXPECT_TRUE(note.expired());
    }
}

namespace {

// A fetch that names its values reads only those with the rows (none: faults); the rest come from the row on first
// use. A registered object keeps the values it holds and takes only the missing ones from a later fetch's rows.
TEST_F(ManagedObjectContextTest, FetchesOnlyTheNamedValuesAndReadsTheRestOnUse) {
    fill();
    auto ctx = create();
    auto books = *ctx->executeFetchRequest(FetchRequest("Book").sortedBy("title").fetching({"title"}));
    auto faults = *ctx->executeFetchRequest(FetchRequest("Author").sortedBy("name").fetching({}));
    ASSERT_EQ(books.size(), 3u);
    ASSERT_EQ(faults.size(), 2u);
    // Changed behind the context's back: only what the fetches left out shows the change.
    execSQL(path, "UPDATE ZBOOK SET ZTITLE = 'Candide, or Optimism', ZPAGES = 7 WHERE ZTITLE = 'Candide';"
                  "UPDATE ZAUTHOR SET ZNAME = 'Annie' WHERE ZNAME = 'Ann'");
    EXPECT_EQ(titles(books), (std::vector<std::string>{"Candide", "Zadig", "Émile"}));
    EXPECT_EQ(titles(faults, "name"), (std::vector<std::string>{"Annie", "Bob"}));

    auto again = *ctx->executeFetchRequest(FetchRequest("Book").sortedBy("title").fetching({"title", "pages"}));
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0], books[0]) << "one object per row";
    EXPECT_EQ(again[0]->valueForKey("title"), Value("Candide")) << "a value held stays";
    EXPECT_EQ(again[0]->valueForKey("pages"), Value(7)) << "a missing one comes from the row";
    EXPECT_EQ(again[0]->valueForKey("shelf").objectAs<ManagedObject>()->valueForKey("title"), Value("Hall"));
}

// Counts objects alive and the allocations that hold them (1000 per allocation): an allocation made with the
// object's control block goes only once nothing, the registry's weak reference included, refers to the block.
struct Tally {
    long live = 0;
};

struct CountedObject : ManagedObject {
    CountedObject(const EntityDescription& e, std::weak_ptr<ManagedObjectContext> c, Tally& t)
        : ManagedObject(e, std::move(c)), tally(t) {
        ++tally.live;
    }
    ~CountedObject() override { --tally.live; }
    Tally& tally;
};

template <class T>
struct CountingAllocator {
    using value_type = T;
    Tally* tally;
    explicit CountingAllocator(Tally* t) : tally(t) {}
    template <class U>
    CountingAllocator(const CountingAllocator<U>& other) : tally(other.tally) {}
    T* allocate(size_t n) {
        tally->live += 1000;
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) {
        tally->live -= 1000;
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const CountingAllocator<U>& other) const {
        return tally == other.tally;
    }
};

// Opens the store at `path` with objects (and their allocations) counted in `tally`.
std::shared_ptr<ManagedObjectContext> openCounting(const std::string& path, Tally& tally) {
    auto model = testModel();
    model->setObjectFactory([&tally](const EntityDescription& e, std::weak_ptr<ManagedObjectContext> c) {
        return std::allocate_shared<CountedObject>(CountingAllocator<CountedObject>(&tally), e, std::move(c), tally);
    });
    QFError error;
    auto ctx = ManagedObjectContext::open(path, model, {}, &error);
    EXPECT_TRUE(ctx) << error.text();
    return ctx;
}

// Rows read and let go leave nothing behind: the registry forgets an object once no one holds it, so its memory
// goes at once rather than when the context closes.
TEST_F(ManagedObjectContextTest, ObjectsNoOneHoldsAreLetGoWhileTheContextStaysOpen) {
    fill();
    Tally tally;
    auto ctx = openCounting(path, tally);
    ASSERT_TRUE(ctx);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto books = *ctx->executeFetchRequest(FetchRequest("Book").sortedBy("title"));
        ASSERT_EQ(titles(books), (std::vector<std::string>{"Candide", "Zadig", "Émile"}));
        auto kept = books[1];
        books.clear();
        EXPECT_EQ(tally.live, 1001) << "only the object still held and its block stay";
        EXPECT_EQ(ctx->executeFetchRequest(FetchRequest("Book").where("title", Op::Equal, Value("Zadig")))->at(0), kept);
        ctx->refreshAllObjects();
        EXPECT_EQ(kept->valueForKey("pages"), Value(0));
    }
    EXPECT_EQ(tally.live, 0);
}

// Objects inserted and deleted before any save have no rows to delete: the context holds nothing of them any more
// (nor of their links), so they go with their last holder even where they point at each other, and the save
// writes nothing for them.
TEST_F(ManagedObjectContextTest, ObjectInsertedAndDeletedBeforeSavingIsLetGo) {
    fill();
    Tally tally;
    auto ctx = openCounting(path, tally);
    ASSERT_TRUE(ctx);
    auto author = ctx->executeFetchRequest(FetchRequest("Author").where("name", Op::Equal, Value("Bob")))->at(0);
    const int64_t live = tally.live;
    {
        auto gone = ctx->insertNewObjectForEntityForName("Book");
        gone->setValue("title", Value("Inserted and deleted"));
        gone->addObject("authors", author);
        auto shelf = ctx->insertNewObjectForEntityForName("Shelf");
        gone->setValue("shelf", Value(shelf));  // the shelf's books hold the book in turn
        ctx->deleteObject(gone);
        ctx->deleteObject(shelf);
        EXPECT_TRUE(gone->isDeleted());
        EXPECT_TRUE(gone->valueForKey("title").isNil());
    }
    EXPECT_EQ(tally.live, live);
    EXPECT_FALSE(ctx->hasChanges());
    QFError error;
    EXPECT_TRUE(ctx->save(&error)) << error.text();
    EXPECT_EQ(*ctx->countForFetchRequest(FetchRequest("Book")), 3u);
    EXPECT_EQ(*ctx->countForFetchRequest(FetchRequest("Shelf")), 2u);
}

}  // namespace

namespace {

// Books "Book 000".. each on a shelf of its own (every fifth a box), but for every seventh, which has none. The
// shelves are made `spacing` apart, so that the keys the books hold are dense (1) or scattered (3). Then one shelf
// row is deleted and one made a row of no known entity. Answers the shelf title each book should show.
std::map<std::string, std::string> fillShelvedBooks(const std::function<std::shared_ptr<ManagedObjectContext>()>& create,
                                                     const std::string& path, int count, int spacing) {
    std::map<std::string, std::string> expected;
    {
        auto ctx = create();
        for (int i = 0; i < count; ++i) {
            char title[16];
            std::snprintf(title, sizeof title, "Book %03d", i);
            auto book = ctx->insertNewObjectForEntityForName("Book");
            book->setValue("title", Value(title));
            ManagedObjectPtr shelf;
            for (int s = 0; s < spacing; ++s) {
                shelf = ctx->insertNewObjectForEntityForName(i % 5 == 0 ? "Box" : "Shelf");
                shelf->setValue("title", Value("Shelf of " + std::string(title)));
            }
            if (i % 7 != 3) book->setValue("shelf", Value(shelf));
            expected[title] = i % 7 != 3 ? "Shelf of " + std::string(title) : "<nil>";
        }
        QFError e;
        EXPECT_TRUE(ctx->save(&e)) << e.text();
    }
    execSQL(path, "DELETE FROM ZSHELF WHERE ZTITLE = 'Shelf of Book 021';"
                  "UPDATE ZSHELF SET Z_ENT = 99 WHERE ZTITLE = 'Shelf of Book 041'");
    expected["Book 021"] = expected["Book 041"] = "<nil>";
    return expected;
}

}  // namespace

// Following a to-one relationship over the objects of a fetch gives, in every order of access, the row each object
// names (a row gone or of no known entity: nil, and no read error), one object per row, as a lookup of each would.
TEST_F(ManagedObjectContextTest, ToOneRelationshipsOverAFetchGiveEachObjectItsRow) {
    struct Case {
        const char* name;
        int spacing;
        bool descending;
        std::function<std::vector<size_t>(size_t)> order;
    };
    auto ascending = [](size_t n) {
        std::vector<size_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = i;
        return v;
    };
    const Case cases[] = {
        {"in order, dense keys", 1, false, ascending},
        {"in order, scattered keys", 3, false, ascending},
        {"in order of a descending fetch", 1, true, ascending},
        {"backwards", 1, false,
         [&](size_t n) {
             auto v = ascending(n);
             std::reverse(v.begin(), v.end());
             return v;
         }},
        {"every other, then the rest", 1, false,
         [](size_t n) {
             std::vector<size_t> v;
             for (size_t start : {0, 1})
                 for (size_t i = start; i < n; i += 2) v.push_back(i);
             return v;
         }},
        {"from the middle, wrapping", 3, false,
         [](size_t n) {
             std::vector<size_t> v;
             for (size_t i = 0; i < n; ++i) v.push_back((i + n / 2) % n);
             return v;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        const auto expected = fillShelvedBooks([this] { return create(); }, path, 150, c.spacing);
        auto ctx = reopen();
        auto books = *ctx->executeFetchRequest(FetchRequest("Book").sortedBy("title", !c.descending));
        ASSERT_EQ(books.size(), expected.size());
        std::vector<ManagedObjectPtr> shelves(books.size());
        for (size_t i : c.order(books.size())) {
            shelves[i] = books[i]->valueForKey("shelf").objectAs<ManagedObject>();
            const std::string title = books[i]->valueForKey("title").stringValue();
            EXPECT_EQ(shelves[i] ? shelves[i]->valueForKey("title").stringValue() : "<nil>", expected.at(title)) << title;
            if (shelves[i] && std::stoi(title.substr(5)) % 5 == 0) {
                EXPECT_EQ(shelves[i]->entity().name, "Box") << title;
            }
        }
        for (size_t i = 0; i < books.size(); ++i)
            EXPECT_EQ(books[i]->valueForKey("shelf").objectAs<ManagedObject>(), shelves[i]) << i;
        // The rows once more through a fetch of their own: the same objects.
        std::map<std::string, ManagedObjectPtr> byTitle;
        const auto stored = *ctx->executeFetchRequest(FetchRequest("Shelf"));
        for (const auto& shelf : stored) byTitle[shelf->valueForKey("title").stringValue()] = shelf;
        for (const auto& shelf : shelves) {
            if (shelf) {
                EXPECT_EQ(byTitle.at(shelf->valueForKey("title").stringValue()), shelf);
            }
        }
        EXPECT_FALSE(ctx->readError().isSet()) << ctx->readError().text();
    }
}

// Rows read together with the one asked for are held until they are asked for in turn (then only by whoever asked),
// while their fetch's objects are, and until the context forgets its unchanged objects; a table that cannot be read
// is reported by the read of the row asked for.
TEST_F(ManagedObjectContextTest, RowsReadAlongAreLetGoAndFailedReadsReported) {
    fillShelvedBooks([this] { return create(); }, path, 40, 1);
    for (const bool refresh : {false, true}) {
        SCOPED_TRACE(refresh ? "context refreshed" : "fetch let go");
        auto ctx = reopen();
        auto books = *ctx->executeFetchRequest(FetchRequest("Book").sortedBy("title"));
        ASSERT_TRUE(books[0]->valueForKey("shelf").objectAs<ManagedObject>());
        std::weak_ptr<ManagedObject> asked = books[1]->valueForKey("shelf").objectAs<ManagedObject>();
        EXPECT_TRUE(asked.expired()) << "held by no one once asked for and let go";
        std::weak_ptr<ManagedObject> along =
            ctx->executeFetchRequest(FetchRequest("Shelf").where("title", Op::Equal, Value("Shelf of Book 002")))->at(0);
        ASSERT_FALSE(along.expired()) << "read and held along with the first";
        if (refresh) {
            ctx->refreshAllObjects();
        } else {
            books.clear();
        }
        EXPECT_TRUE(along.expired());
    }
    lktest::damageFirstPageOf(path, "ZSHELF");
    auto ctx = reopen();
    auto books = *ctx->executeFetchRequest(FetchRequest("Book").sortedBy("title"));
    ASSERT_FALSE(ctx->readError().isSet());
    EXPECT_TRUE(books[0]->valueForKey("shelf").isNil());
    EXPECT_TRUE(ctx->readError().isSet());
}

namespace {

// Shelves "Shelf 00".. (every fifth a box) holding (number % 4) books each, "Book 00.0".., with the shelf's books
// made interleaved with other shelves' so that their keys are not in shelf order. Answers the book titles of each
// shelf, in key order.
std::map<std::string, std::vector<std::string>> fillShelvesOfBooks(
    const std::function<std::shared_ptr<ManagedObjectContext>()>& create, int count) {
    std::map<std::string, std::vector<std::string>> expected;
    auto ctx = create();
    std::vector<ManagedObjectPtr> shelves;
    for (int i = 0; i < count; ++i) {
        char title[16];
        std::snprintf(title, sizeof title, "Shelf %02d", i);
        shelves.push_back(ctx->insertNewObjectForEntityForName(i % 5 == 0 ? "Box" : "Shelf"));
        shelves.back()->setValue("title", Value(title));
        expected[title];
    }
    for (int n = 0; n < 3; ++n) {
        for (int i = count - 1; i >= 0; --i) {
            if (n >= i % 4) continue;
            char title[16];
            std::snprintf(title, sizeof title, "Book %02d.%d", i, n);
            auto book = ctx->insertNewObjectForEntityForName("Book");
            book->setValue("title", Value(title));
            book->setValue("shelf", Value(shelves[i]));
            expected[shelves[i]->valueForKey("title").stringValue()].push_back(title);
        }
    }
    QFError e;
    EXPECT_TRUE(ctx->save(&e)) << e.text();
    return expected;
}

std::vector<ManagedObjectPtr> rowsOf(const Value& value) {
    std::vector<ManagedObjectPtr> out;
    if (value.array()) {
        for (const auto& v : *value.array()) out.push_back(v.objectAs<ManagedObject>());
    }
    return out;
}

std::vector<size_t> accessOrder(const std::string& kind, size_t n) {
    std::vector<size_t> v;
    if (kind == "every other, then the rest") {
        for (size_t start : {0, 1})
            for (size_t i = start; i < n; i += 2) v.push_back(i);
        return v;
    }
    for (size_t i = 0; i < n; ++i)
        v.push_back(kind == "backwards" ? n - 1 - i : kind == "wrapping" ? (i + n / 2) % n : i);
    return v;
}

}  // namespace

// The objects of a one-to-many relationship over a fetch's objects, and the values a fetch left out, read for
// several objects at once: in every order of access each object gets what a read of its own would give, one object
// per row, each list once more on a second read.
TEST_F(ManagedObjectContextTest, ToManyRelationshipsAndLeftOutValuesOverAFetchGiveEachObjectItsRows) {
    const auto expected = fillShelvesOfBooks([this] { return create(); }, 90);
    for (const std::string order : {"in order", "backwards", "every other, then the rest", "wrapping"}) {
        for (const bool faults : {false, true}) {
            SCOPED_TRACE(order + (faults ? ", shelves as faults" : ""));
            auto ctx = reopen();
            FetchRequest request("Shelf");
            request.sortedBy("title");
            if (faults) request.fetching({});
            auto shelves = *ctx->executeFetchRequest(request);
            ASSERT_EQ(shelves.size(), expected.size());
            std::vector<std::vector<ManagedObjectPtr>> books(shelves.size());
            for (size_t i : accessOrder(order, shelves.size())) {
                const std::string title = shelves[i]->valueForKey("title").stringValue();
                auto value = shelves[i]->valueForKey("books");
                ASSERT_TRUE(value.array()) << title;
                for (const auto& b : *value.array()) books[i].push_back(b.objectAs<ManagedObject>());
                EXPECT_EQ(titles(books[i]), expected.at(title)) << title;
                EXPECT_EQ(shelves[i]->entity().name, std::stoi(title.substr(6)) % 5 == 0 ? "Box" : "Shelf") << title;
            }
            for (size_t i = 0; i < shelves.size(); ++i) {
                auto again = shelves[i]->valueForKey("books");
                ASSERT_EQ(again.array()->size(), books[i].size()) << i;
                for (size_t k = 0; k < books[i].size(); ++k)
                    EXPECT_EQ(again.array()->at(k).objectAs<ManagedObject>(), books[i][k]) << i << "." << k;
                for (const auto& book : books[i])
                    EXPECT_EQ(book->valueForKey("shelf").objectAs<ManagedObject>(), shelves[i]);
            }
            EXPECT_FALSE(ctx->readError().isSet()) << ctx->readError().text();
        }
    }
}

// Rows read ahead stand only for the store as it was: a change made since (saved or not) shows in what the objects
// after give, and values left out are read as the store holds them when first used.
TEST_F(ManagedObjectContextTest, RowsReadAheadGiveWayToChangesMadeSince) {
    fillShelvesOfBooks([this] { return create(); }, 12);
    auto ctx = create();
    auto shelves = *ctx->executeFetchRequest(FetchRequest("Shelf").fetching({}));  // in the order made
    ASSERT_EQ(shelves.size(), 12u);
    // Changed behind the context's back before any row was read: every shelf shows it.
    execSQL(path, "UPDATE ZSHELF SET ZTITLE = ZTITLE || '!'");
    EXPECT_EQ(titles({shelves[1]}), std::vector<std::string>{"Shelf 01!"});
    EXPECT_EQ(shelves[2]->valueForKey("books").array()->size(), 2u);  // the books of the shelves after, read ahead
    // Saved since: a shelf read ahead gives the store's books after the save.
    auto added = ctx->insertNewObjectForEntityForName("Book");
    added->setValue("title", Value("Added to 03"));
    added->setValue("shelf", Value(shelves[3]));
    QFError e;
    ASSERT_TRUE(ctx->save(&e)) << e.text();
    EXPECT_EQ(titles(rowsOf(shelves[3]->valueForKey("books"))),
              (std::vector<std::string>{"Book 03.0", "Book 03.1", "Book 03.2", "Added to 03"}));
    // Not saved: the pending change counts.
    auto moved = ctx->executeFetchRequest(FetchRequest("Book").where("title", Op::Equal, Value("Book 06.0")))->at(0);
    EXPECT_EQ(shelves[5]->valueForKey("books").array()->size(), 1u);  // reads ahead again, for the shelves after
    moved->setValue("shelf", Value(shelves[7]));
    EXPECT_EQ(titles(rowsOf(shelves[6]->valueForKey("books"))), std::vector<std::string>{"Book 06.1"});
    EXPECT_EQ(titles(rowsOf(shelves[7]->valueForKey("books"))),
              (std::vector<std::string>{"Book 07.0", "Book 07.1", "Book 07.2", "Book 06.0"}));
}
