// Kit data helpers on 1 MiB of listing-like text: Base64, SHA-1, deflate and inflate (with raw zlib twins on the
// same bytes), and user-defaults writes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "QFKit/NSData+Base64.h"
#include "QFKit/NSData+zLib.h"
#include "platform/UserDefaults.h"
#include "tests/support/TempDir.h"

namespace {

// The generator starts from a fixed seed, so every call with the same n returns identical bytes
// and results stay comparable between runs.
plat::Data sampleBytes(size_t n) {
    // The text is 65 characters plus its terminating zero, which makes the array 66 bytes. The
    // index i % 66 below covers all of it, zero included, so a change to the text needs a change
    // to that number.
    static const char kWords[] = "Vintage camera lens 50mm f/1.8 excellent condition free shipping ";
    plat::Data d(n);
    uint32_t seed = 12345;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the overflow here is well defined.
        seed = seed * 1103515245 + 12345;
        // The top byte of the seed picks the source: 37 of its 256 values divide by 7, so roughly
        // one byte in seven is noise from the next byte down. The noise keeps deflate from seeing
        // a purely periodic text.
        d[i] = (seed >> 24) % 7 == 0 ? static_cast<uint8_t>(seed >> 16) : static_cast<uint8_t>(kWords[i % 66]);
    }
    return d;
}

const plat::Data& input(size_t n) {
    // The cache hands each benchmark the same buffer for a size. References into a std::map
    // survive later insertions, so callers may keep theirs.
    static std::map<size_t, plat::Data> cache;
    auto& d = cache[n];
    if (d.empty()) d = sampleBytes(n);
    return d;
}

void BM_Kit_Base64RoundTrip(benchmark::State& state) {
    const auto& d = input(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(dataFromBase64String(base64EncodedString(d)));
    // Input bytes count once, although each iteration both encodes and decodes them.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Kit_Base64RoundTrip)->Arg(1 << 20);

void BM_Kit_SHA1(benchmark::State& state) {
    const auto& d = input(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(sha1DigestString(d));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Kit_SHA1)->Arg(1 << 20);

void BM_Kit_Deflate(benchmark::State& state) {
    const auto& d = input(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(deflate(d));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Kit_Deflate)->Arg(1 << 20);

void BM_Raw_Deflate(benchmark::State& state) {
    const auto& d = input(static_cast<size_t>(state.range(0)));
    // compressBound gives the worst-case size, so the output always fits. One buffer serves all
    // iterations, which leaves its allocation untimed.
    plat::Data out(compressBound(d.size()));
    for (auto _ : state) {
        // compress2 reads length as the capacity and overwrites it with the compressed size, so it
        // must be reset for each iteration.
        uLongf length = out.size();
        compress2(out.data(), &length, d.data(), d.size(), Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Raw_Deflate)->Arg(1 << 20);

void BM_Kit_Inflate(benchmark::State& state) {
    const auto& d = input(static_cast<size_t>(state.range(0)));
    plat::Data z = *deflate(d);
    for (auto _ : state) benchmark::DoNotOptimize(inflate(z));
    // Throughput is counted in inflated bytes, not in the smaller compressed ones, which matches
    // the deflate figures.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Kit_Inflate)->Arg(1 << 20);

void BM_Raw_Inflate(benchmark::State& state) {
    const auto& d = input(static_cast<size_t>(state.range(0)));
    plat::Data z = *deflate(d);
    for (auto _ : state) {
        // The raw twin knows the output size in advance, which the kit cannot.
        plat::Data out(d.size());
        uLongf length = out.size();
        uncompress(out.data(), &length, z.data(), z.size());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Raw_Inflate)->Arg(1 << 20);

void BM_Kit_UserDefaultsSet(benchmark::State& state) {
    lktest::TempDir dir;
    plat::UserDefaults defaults(dir.file("d.plist"));
    for (int i = 0; i < 20; ++i) defaults.setObject("value", "key" + std::to_string(i));
    int64_t n = 0;
    // The growing number makes each write a real change of value, on top of the twenty keys
    // already present.
    for (auto _ : state) defaults.setInteger(++n, "nextEventColorIndex");
}
BENCHMARK(BM_Kit_UserDefaultsSet);

}  // namespace
