#include "QFLevelDB/Sources/FlexBuffersWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

// The same calls made on FlexBuffersWriter and on flexbuffers::Builder (which the stored form follows) must give the
// same bytes. `write` takes a size that moves lengths and offsets across the limits of each width.
template <class Write>
void expectBuilderBytes(bool shareKeys, size_t size, const Write& write) {
    SCOPED_TRACE(size);
    flexbuffers::Builder builder(256, shareKeys ? flexbuffers::BUILDER_FLAG_SHARE_KEYS : flexbuffers::BUILDER_FLAG_NONE);
    FlexBuffersBuilderSink sink{builder, {}};
    write(sink, size);
    builder.Finish();
    const std::vector<uint8_t>& expected = builder.GetBuffer();

    FlexBuffersWriter writer(shareKeys);
    for (int pass = 0; pass < 2; ++pass) {  // the second pass reuses the first one's memory
        writer.clear();
        write(writer, size);
        const std::string_view bytes = writer.finish();
        ASSERT_EQ(std::string(bytes), std::string(expected.begin(), expected.end())) << "pass " << pass;
    }
}

// Sizes around each width limit of lengths and offsets (255 and 65,535 bytes).
std::vector<size_t> sizesAroundLimits() {
    std::vector<size_t> sizes;
    for (size_t size = 0; size < 300; ++size) sizes.push_back(size);
    for (size_t size = 65450; size < 65600; ++size) sizes.push_back(size);
    return sizes;
}

TEST(FlexBuffersWriterTest, OffsetsAndLengthsTakeTheBuildersWidths) {
    // A map whose values point back over a text of the size: the map's width moves with its farthest offset.
    auto mapOverText = [](auto& w, size_t size) {
        const size_t map = w.startMap();
        w.key("a");
        w.endVector(w.startVector());
        w.key("t");
        w.string(std::string(size, 't'));
        w.key("u", "#date");
        w.string("U");
        w.endMap(map);
    };
    // A vector of bytes of the size, an integer and a nested vector.
    auto vectorOverBytes = [](auto& w, size_t size) {
        const size_t vector = w.startVector();
        w.blob(std::string(size, 'b').data(), size);
        w.integer(static_cast<int64_t>(size));
        const size_t inner = w.startVector();
        w.float64(0.1);
        w.endVector(inner);
        w.endVector(vector);
    };
    // A map of as many entries as the size, keys given out of order (so the map sorts them).
    auto manyKeys = [](auto& w, size_t size) {
        const size_t map = w.startMap();
        for (size_t i = size % 512; i-- > 0;) {
            w.key("k" + std::to_string(i * 7919 % 1000));
            w.integer(static_cast<int64_t>(i));
        }
        w.endMap(map);
    };
    for (size_t size : sizesAroundLimits()) {
        expectBuilderBytes(true, size, mapOverText);
        expectBuilderBytes(false, size, mapOverText);
        expectBuilderBytes(false, size, vectorOverBytes);
        if (size < 600) expectBuilderBytes(true, size, manyKeys);
    }
}

TEST(FlexBuffersWriterTest, ScalarsTakeTheBuildersWidths) {
    const int64_t integers[] = {0, 1, -1, 127, 128, -128, -129, 32767, 32768, -32769, int64_t{1} << 31,
                                -(int64_t{1} << 31) - 1, std::numeric_limits<int64_t>::max(),
                                std::numeric_limits<int64_t>::min()};
    const double reals[] = {0, 0.5, 0.1, -2.25, 1e300, std::numeric_limits<double>::infinity(), std::nan("")};
    for (int64_t integer : integers) {
        for (double real : reals) {
            SCOPED_TRACE(std::to_string(integer) + " " + std::to_string(real));
            expectBuilderBytes(true, 0, [&](auto& w, size_t) {
                const size_t map = w.startMap();
                w.key("i");
                w.integer(integer);
                w.key("f");
                w.float32(static_cast<float>(real));
                w.key("d");
                w.float64(real);
                w.key("v");
                const size_t vector = w.startVector();
                w.integer(integer);
                w.float64(real);
                w.endVector(vector);
                w.endMap(map);
            });
        }
    }
}

// A key written again refers to the first copy when keys are shared, and is written out again when not; equal keys
// of one map (a name cut at its NUL) keep the builder's order; a key is read as a C string, so a name holding a NUL
// ends there and loses its suffix.
TEST(FlexBuffersWriterTest, RepeatedKeysFollowTheBuilder) {
    auto nested = [](auto& w, size_t) {
        const size_t map = w.startMap();
        for (const char* name : {"b", "a", "c"}) {
            w.key(name);
            const size_t inner = w.startMap();
            w.key("n");
            w.integer(1);
            w.key(std::string_view("n\0x", 3), "#date");
            w.integer(2);
            w.key("a", "#data");
            w.string(name);
            w.endMap(inner);
        }
        w.endMap(map);
    };
    expectBuilderBytes(true, 0, nested);
    expectBuilderBytes(false, 0, nested);
}

}  // namespace
