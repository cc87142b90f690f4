// Keyed archives: reading archives written by hand in the object-graph layout, refusing bad and disallowed ones, and
// the layout of what the archiver writes.
#include <gtest/gtest.h>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/PropertyList.h"

using namespace plat;

namespace {

// Builds keyed archives as XML text from small string helpers and decodes them with
// KeyedUnarchiver, then lets KeyedArchiver write live objects and walks the property list it
// produced. References are indexes into $objects, so the order in which the object strings are
// joined fixes the numbers passed to uid. The registry with the LKThing decoder serves the
// hand-written archives and also the final read of what the archiver wrote.
Data bytes(const std::string& s) { return Data(s.begin(), s.end()); }

// In XML a reference is a dictionary with the single key CF$UID; n is a position in $objects, and
// 0 means "$null".
std::string uid(int n) { return "<dict><key>CF$UID</key><integer>" + std::to_string(n) + "</integer></dict>"; }

// An archive as the other platform's archiver lays it out: $objects[0] is "$null", scalars inline, collections and
// objects as dictionaries naming their class entry.
std::string archive(const std::string& objects, int root = 1) {
    // "$null" is put in front of the given objects, so the first of them has index 1, which is
    // also the default root. Inserting an object shifts the index of each one after it, and the
    // uid numbers must follow.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>$archiver</key><string>NSKeyedArchiver</string><key>$version</key><integer>100000</integer>"
           "<key>$top</key><dict><key>root</key>" + uid(root) + "</dict>"
           "<key>$objects</key><array><string>$null</string>" + objects + "</array></dict></plist>";
}

// The chain holds just the class and NSObject. The entry for NSMutableArray therefore does not
// mention NSArray.
std::string classEntry(const std::string& name) {
    return "<dict><key>$classname</key><string>" + name + "</string><key>$classes</key><array><string>" + name +
           "</string><string>NSObject</string></array></dict>";
}

// LKThing {name, count, flag, parts}: a class of the formats, decoded into a dictionary here.
KeyedClassRegistry registryWithThing() {
    // The Foundation classes are needed for the containers, date and null around a thing. Used
    // without the LKThing decoder, the same set gives the "class not allowed" case.
    auto r = KeyedClassRegistry::foundationClasses();
    // The decoder asks for its values by key, so the order of the keys in the archive does not
    // matter. "hasMissing" records whether a key that no archive here contains is reported as
    // present.
    r.registerClass("LKThing", [](KeyedUnarchiver& c) {
        return Value(Dictionary{{"name", c.decodeObjectForKey("name")},
                                {"count", Value(Number::fromInt64(c.decodeIntegerForKey("count")))},
                                {"flag", Value(c.decodeBoolForKey("flag"))},
                                {"parts", c.decodeObjectForKey("parts")},
                                {"hasMissing", Value(c.containsValueForKey("missing"))}});
    });
    return r;
}

// 1 root dictionary {title: "Lot", when: date, things: [thing, thing], none: null, blob: data}
const std::string kGoodObjects =
    "<dict><key>NS.keys</key><array>" + uid(2) + uid(3) + uid(4) + uid(5) + uid(6) + "</array>"
    "<key>NS.objects</key><array>" + uid(7) + uid(8) + uid(10) + uid(14) + uid(16) + "</array>"
    "<key>$class</key>" + uid(17) + "</dict>"
    "<string>title</string><string>when</string><string>things</string><string>none</string><string>blob</string>"
    "<string>Lot</string>"                                                                           // 7
    "<dict><key>NS.time</key><real>86400.5</real><key>$class</key>" + uid(9) + "</dict>" +           // 8
    classEntry("NSDate") +                                                                            // 9
    "<dict><key>NS.objects</key><array>" + uid(11) + uid(11) + "</array><key>$class</key>" + uid(13) + "</dict>"  // 10
    "<dict><key>name</key>" + uid(7) + "<key>count</key><integer>3</integer><key>flag</key><true/>"
    "<key>parts</key>" + uid(0) + "<key>$class</key>" + uid(12) + "</dict>" +                        // 11
    classEntry("LKThing") + classEntry("NSMutableArray") +                                            // 12, 13
    "<dict><key>$class</key>" + uid(15) + "</dict>" + classEntry("NSNull") +                          // 14, 15
    "<data>AAEC</data>" + classEntry("NSDictionary");                                                 // 16, 17

TEST(KeyedUnarchiverTest, DecodesHandWrittenArchive) {
    QFError e;
    auto root = KeyedUnarchiver::unarchivedRootObject(bytes(archive(kGoodObjects)), registryWithThing(), &e);
    ASSERT_TRUE(root) << e.text();
    EXPECT_EQ((*root)["title"].stringValue(), "Lot");
    EXPECT_EQ((*root)["when"].date()->timeIntervalSinceReferenceDate(), 86400.5);
    EXPECT_TRUE((*root)["none"].isNull());
    EXPECT_EQ(*(*root)["blob"].data(), (Data{0, 1, 2}));
    const Array& things = *(*root)["things"].array();
    ASSERT_EQ(things.size(), 2u);
    // Both elements are uid(11), so they must decode to equal values.
    EXPECT_EQ(things[0], things[1]);  // one object referenced twice
    EXPECT_EQ(things[0]["name"].stringValue(), "Lot");
    EXPECT_EQ(things[0]["count"].int64Value(), 3);
    EXPECT_TRUE(things[0]["flag"].boolValue());
    // "parts" refers to index 0, "$null", and decodes to nil. The NSNull object at index 14 is
    // different: it decodes to a null value, as "none" shows above.
    EXPECT_TRUE(things[0]["parts"].isNil());
    EXPECT_FALSE(things[0]["hasMissing"].boolValue());
}

TEST(KeyedUnarchiverTest, RefusesBadArchivesWithAnError) {
    // A binary property list ends with a trailer that locates its offset table and top object. The
    // first half of the bytes lacks it, so parsing fails before any object is decoded.
    auto good = *dataFromPropertyList(*propertyListFromData(bytes(archive(kGoodObjects))), PropertyListFormat::Binary);
    Data truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    KeyedArchiveLimits shallow;
    // The root dictionary, the "things" array and the LKThing in it already make three levels, so
    // a bound of 2 refuses the same archive that decodes under the default limits.
    shallow.maxDepth = 2;
    struct Case {
        const char* name;
        Data data;
        KeyedClassRegistry registry;
        KeyedArchiveLimits limits;
        const char* reason;
    };
    // In the "dangling reference" and "cycle" archives the array is object 1 and its class entry
    // object 2. uid(99) lies beyond those entries, while uid(1) makes the array its own element.
    // In "class entry missing" the object names itself as its class, and a dictionary without
    // $classname cannot serve as one.
    const Case cases[] = {
        {"truncated binary archive", truncated, registryWithThing(), {}, "no property list"},
        {"not a property list", bytes("hello"), registryWithThing(), {}, "no property list"},
        {"property list but no archive", bytes("<plist><dict><key>a</key><string>b</string></dict></plist>"),
         registryWithThing(), {}, "no keyed archive"},
        {"class not allowed", bytes(archive(kGoodObjects)), KeyedClassRegistry::foundationClasses(), {},
         "class \"LKThing\", which is not allowed"},
        {"dangling reference", bytes(archive("<dict><key>NS.objects</key><array>" + uid(99) +
                                             "</array><key>$class</key>" + uid(2) + "</dict>" + classEntry("NSArray"))),
         registryWithThing(), {}, "points past the objects"},
        {"cycle", bytes(archive("<dict><key>NS.objects</key><array>" + uid(1) + "</array><key>$class</key>" + uid(2) +
                                "</dict>" + classEntry("NSArray"))),
         registryWithThing(), {}, "refers back"},
        {"class entry missing", bytes(archive("<dict><key>$class</key>" + uid(1) + "</dict>")), registryWithThing(), {},
         "without a valid class"},
        {"too deep", bytes(archive(kGoodObjects)), registryWithThing(), shallow, "nested too deeply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFError e;
        EXPECT_FALSE(KeyedUnarchiver::unarchivedRootObject(c.data, c.registry, &e, c.limits));
        EXPECT_EQ(e.domain, "NSCocoaErrorDomain");
        EXPECT_EQ(e.code, 4864);
        // All these failures share one domain and code, so only the text of the description shows
        // that a case failed for its own reason and not for another.
        EXPECT_NE(e.description.find(c.reason), std::string::npos) << e.description;
    }
}

// The writing side of LKThing. Its keys and value types must match what the decoder in
// registryWithThing asks for, because the layout test reads the written archive back through that
// registry.
class Thing : public Object, public KeyedCoding {
public:
    std::string className() const override { return "LKThing"; }
    // These names end up as the $classes array of the class entry, the class itself first.
    std::vector<std::string> archivedClassNames() const override { return {"LKThing", "NSObject"}; }
    void encodeWithCoder(KeyedArchiver& c) const override {
        // The same text as the "title" of the root in the layout test, where both must refer to
        // one string object.
        c.encodeObject(Value("Lot"), "name");
        c.encodeInteger(3, "count");
        c.encodeBool(true, "flag");
        // The elements are given as an array but the archive names their class NSSet. Reading it
        // back yields a plain Array again.
        c.encodeArrayAsClass({Value("a")}, {"NSSet", "NSObject"}, "parts");
    }
};

TEST(KeyedArchiverTest, WritesTheObjectGraphLayout) {
    auto thing = std::make_shared<Thing>();
    // The array holds the same shared object twice, so that identity, and not just equality, is at
    // stake in the written graph.
    Value root(Dictionary{{"title", Value("Lot")}, {"things", Value(Array{Value(thing), Value(thing)})}});
    QFError e;
    auto data = KeyedArchiver::archivedDataWithRootObject(root, &e);
    ASSERT_TRUE(data) << e.text();
    ASSERT_EQ(std::string(data->begin(), data->begin() + 8), "bplist00");
    Value plist = *propertyListFromData(*data);
    EXPECT_EQ(plist["$archiver"].stringValue(), "NSKeyedArchiver");
    EXPECT_EQ(plist["$version"].int64Value(), 100000);
    const Array& objects = *plist["$objects"].array();
    EXPECT_EQ(objects[0].stringValue(), "$null");
    // Follows a reference: takes the index from a UID value and returns that entry of $objects.
    // The result points into plist, which must outlive it.
    auto at = [&](const Value& ref) -> const Value& { return objects.at(*propertyListUID(ref)); };
    const Value& top = at(plist["$top"]["root"]);
    EXPECT_EQ(at(top["$class"])["$classname"].stringValue(), "NSDictionary");
    // Keys are written in sorted order: "things", then "title".
    const Value& things = at(top["NS.objects"].array()->at(0));
    ASSERT_TRUE(things.isDictionary());
    ASSERT_EQ(things["NS.objects"].array()->size(), 2u);
    // Equal indexes prove that the object was written once and referenced twice; comparing the
    // decoded values would not tell that from two copies.
    EXPECT_EQ(*propertyListUID(things["NS.objects"].array()->at(0)), *propertyListUID(things["NS.objects"].array()->at(1)));
    const Value& t = at(things["NS.objects"].array()->at(0));
    EXPECT_EQ(at(t["$class"])["$classes"], Value(Array{Value("LKThing"), Value("NSObject")}));
    EXPECT_EQ(t["count"].int64Value(), 3);
    // The flag must be stored as a boolean, not as the integer 1.
    EXPECT_TRUE(t["flag"].number()->isBool());
    // "Lot" is written once and shared.
    EXPECT_EQ(*propertyListUID(t["name"]), *propertyListUID(top["NS.objects"].array()->at(1)));
    EXPECT_EQ(at(at(t["parts"])["$class"])["$classname"].stringValue(), "NSSet");

    auto back = KeyedUnarchiver::unarchivedRootObject(*data, registryWithThing(), &e);
    ASSERT_TRUE(back) << e.text();
    EXPECT_EQ((*back)["things"].array()->at(1)["parts"], Value(Array{Value("a")}));
}

TEST(KeyedArchiverTest, RefusesObjectsWithoutCoding) {
    // Derives from Object but not from KeyedCoding, so the archiver has no way to encode it. It
    // sits inside an array, which shows that one such element refuses the whole archive.
    struct Plain : Object {
        std::string className() const override { return "Plain"; }
    };
    QFError e;
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(Array{Value(std::make_shared<Plain>())}), &e));
    EXPECT_EQ(e.code, 4866);
}

}  // namespace
