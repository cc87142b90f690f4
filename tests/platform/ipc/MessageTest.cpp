// Messages: frame layout, decoding of hand-made bodies, and argument validation against schemas.
#include <gtest/gtest.h>

#include "platform/PropertyList.h"
#include "platform/ipc/Message.h"

using namespace ipc;
using plat::Value;

namespace {

// Wraps the given keys in an XML property list, so a test can spell out bodies that encodeMessage
// would not produce. The content is inserted as it is, without escaping.
plat::Data xmlBody(const std::string& dictContent) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dictContent +
                      "</dict></plist>";
    return plat::Data(xml.begin(), xml.end());
}

}  // namespace

TEST(MessageTest, FrameIsBigEndianLengthThenBinaryPropertyList) {
    Message m{MessageKind::Call, 7, "lookForCompleteDatabaseWithCompletionBlock:", {}};
    auto frame = encodeFrame(m);
    ASSERT_TRUE(frame);
    // Four length bytes and the eight-byte "bplist00" header make 12, so a real frame is longer.
    // Stopping here also keeps the indexing below within bounds.
    ASSERT_GT(frame->size(), 12u);
    // The length counts the body only, not its own four bytes: a body of 300 bytes starts with 00
    // 00 01 2C.
    size_t n = frame->size() - 4;
    EXPECT_EQ((*frame)[0], (n >> 24) & 0xff);
    EXPECT_EQ((*frame)[1], (n >> 16) & 0xff);
    EXPECT_EQ((*frame)[2], (n >> 8) & 0xff);
    EXPECT_EQ((*frame)[3], n & 0xff);
    EXPECT_EQ(std::string(frame->begin() + 4, frame->begin() + 10), "bplist");

    plat::Data body(frame->begin() + 4, frame->end());
    // Read with the general property list parser and not with decodeMessage, so that the key names
    // and value types on the wire are pinned down. A matching mistake in encoder and decoder would
    // otherwise go unseen.
    auto plist = plat::propertyListFromData(body);
    ASSERT_TRUE(plist);
    EXPECT_EQ((*plist)["kind"], Value("call"));
    EXPECT_EQ((*plist)["seq"], Value(7));
    EXPECT_EQ((*plist)["selector"], Value("lookForCompleteDatabaseWithCompletionBlock:"));
    // An empty argument list is still written, as an empty array.
    EXPECT_EQ((*plist)["args"], Value(plat::Array{}));
}

TEST(MessageTest, NilAndTypedArgumentsRoundTrip) {
    // The nil comes first to show that it keeps its place: if it were dropped in encoding, the
    // string and the error would each move up by one.
    Message m{MessageKind::Reply, 3, "x:", {Value(), Value("a"), errorArgument(QFError("D", 4, "broken"))}};
    auto body = encodeMessage(m);
    ASSERT_TRUE(body);
    std::string reason;
    auto back = decodeMessage(*body, &reason);
    ASSERT_TRUE(back) << reason;
    EXPECT_EQ(back->kind, MessageKind::Reply);
    EXPECT_EQ(back->seq, 3u);
    ASSERT_EQ(back->args.size(), 3u);
    EXPECT_TRUE(back->args[0].isNil());
    // Flags combine: this spec takes nil, or a typed value whose class is in the list.
    ArgSpec error{ArgSpec::Nil | ArgSpec::Typed, {"NSError"}, {}};
    ArgSpec string{ArgSpec::String, {}, {}};
    // The schema has four entries for three arguments, so this also covers filling in the one left
    // out.
    auto args = validateArguments(back->args, {error, string, error, error}, &reason);
    ASSERT_TRUE(args) << reason;
    EXPECT_TRUE((*args)[0].isNil());
    QFError e = errorFromArgument((*args)[2]);
    EXPECT_EQ(e.domain, "D");
    EXPECT_EQ(e.code, 4);
    EXPECT_EQ(e.description, "broken");
    EXPECT_TRUE((*args)[3].isNil());  // missing trailing argument reads as nil
}

TEST(MessageTest, DecodesHandWrittenBodyAndRefusesBadOnes) {
    std::string reason;
    // The body is XML although encoded frames carry the binary form, so decoding must accept both.
    // A sequence number of 0 is valid here, while -1 is refused below.
    auto ok = decodeMessage(xmlBody("<key>kind</key><string>callback</string><key>seq</key><integer>0</integer>"
                                    "<key>selector</key><string>updateImporterProgress:</string>"
                                    "<key>args</key><array><real>0.5</real></array>"),
                            &reason);
    ASSERT_TRUE(ok) << reason;
    EXPECT_EQ(ok->kind, MessageKind::Callback);
    EXPECT_EQ(ok->args, plat::Array{Value(0.5)});

    // The "array root" entry is empty here because xmlBody can only build a dictionary root; the
    // loop puts in its real body.
    const std::pair<const char*, plat::Data> bad[] = {
        {"garbage", plat::Data{'n', 'o', 'p', 'e'}},
        {"array root", plat::Data{}},
        {"unknown kind", xmlBody("<key>kind</key><string>shout</string><key>seq</key><integer>1</integer>"
                                 "<key>selector</key><string>a:</string>")},
        {"negative seq", xmlBody("<key>kind</key><string>call</string><key>seq</key><integer>-1</integer>"
                                 "<key>selector</key><string>a:</string>")},
        {"missing selector", xmlBody("<key>kind</key><string>call</string><key>seq</key><integer>1</integer>")},
        {"args not array", xmlBody("<key>kind</key><string>call</string><key>seq</key><integer>1</integer>"
                                   "<key>selector</key><string>a:</string><key>args</key><string>x</string>")},
    };
    for (const auto& [name, body] : bad) {
        SCOPED_TRACE(name);
        plat::Data b = body;
        if (std::string(name) == "array root") {
            std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>";
            b.assign(xml.begin(), xml.end());
        }
        // Cleared for each case, so that a reason left by the previous one cannot satisfy the
        // check below.
        reason.clear();
        EXPECT_FALSE(decodeMessage(b, &reason));
        EXPECT_FALSE(reason.empty());
    }
}

TEST(MessageTest, ValidationAllowsOnlyWhatTheSchemaSays) {
    auto stringsOnly = [](const Value& v) {
        // Dereferences the array directly, so the check may only run on a value already known to
        // be an array, not on the nil that its spec also allows.
        for (const auto& e : *v.array())
            if (!e.isString()) return false;
        return true;
    };
    // Only the flag is required; the other two entries include Nil and may be left out or passed
    // as nil.
    const std::vector<ArgSpec> schema = {
        {ArgSpec::Bool, {}, {}},
        {ArgSpec::Nil | ArgSpec::Array, {}, stringsOnly},
        {ArgSpec::Nil | ArgSpec::Typed, {"NSError"}, {}},
    };
    plat::Dictionary errorDict{{"$class", "NSError"}, {"domain", "D"}, {"code", 1}};
    // Differs from errorDict in its class alone, as badError does in the type of its domain, so
    // each refusal can be put down to a single rule.
    plat::Dictionary evilClass{{"$class", "LKSomethingElse"}, {"domain", "D"}, {"code", 1}};
    plat::Dictionary badError{{"$class", "NSError"}, {"domain", 5}, {"code", 1}};
    struct Case {
        const char* name;
        plat::Array args;
        bool ok;
    };
    // Types are not converted: 1 and "yes" are both refused as flags. The last case has four
    // arguments for three entries and fails although the extra one is nil.
    const Case cases[] = {
        {"all given", {true, plat::Array{"a"}, errorDict}, true},
        {"trailing nil", {false}, true},
        {"number for flag", {1}, false},
        {"string for flag", {"yes"}, false},
        {"missing required flag", {}, false},
        {"array element of wrong type", {true, plat::Array{"a", 3}}, false},
        {"class not allowed here", {true, Value(), evilClass}, false},
        {"typed value where a plain one is expected", {true, errorDict}, false},
        {"invalid fields of an allowed class", {true, Value(), badError}, false},
        {"too many arguments", {true, Value(), Value(), Value()}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        auto out = validateArguments(c.args, schema, &reason);
        EXPECT_EQ(out.has_value(), c.ok) << reason;
        if (out) {
            // Accepted arguments come back filled up to the schema's length: the case that passes
            // only {false} also yields three, so callers can index every declared argument.
            EXPECT_EQ(out->size(), 3u);
        }
    }
}
