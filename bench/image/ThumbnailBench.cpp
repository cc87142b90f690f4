// Thumbnails of camera-sized JPEGs as the image library makes them (at most 256 pixels, then JPEG at quality 0.8),
// beside a full decode followed by a resize, which is what shrink-on-load saves. Run one benchmark per process
// (--benchmark_filter) to read its own peak memory.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <fstream>
#include <map>
#include <string>

#include "platform/PropertyList.h"
#include "platform/image/Image.h"
#include "tests/support/TempDir.h"

namespace {

// A photo-like JPEG of the given megapixels (4:3): a colour gradient with noise, so decoding does real work.
const plat::Data& cameraJPEG(int megapixels) {
    static std::map<int, plat::Data> cache;
    auto it = cache.find(megapixels);
    if (it != cache.end()) return it->second;
    (void)plat::Image::filled(1, 1, {});  // sets libvips up
    int width = 4000 * megapixels / 12, height = 3000 * megapixels / 12;
    // Red runs left to right, green top to bottom, blue is flat; noise on all three.
    VipsImage *xyz = nullptr, *noise = nullptr, *ramps = nullptr, *noisy = nullptr, *uchar = nullptr, *rgb = nullptr;
    vips_xyz(&xyz, width, height, nullptr);
    double scale[3] = {255.0 / width, 255.0 / height}, offset[3] = {0, 0};
    vips_linear(xyz, &ramps, scale, offset, 2, nullptr);
    VipsImage* withBlue = nullptr;
    vips_bandjoin_const1(ramps, &withBlue, 128.0, nullptr);
    vips_gaussnoise(&noise, width, height, "mean", 0.0, "sigma", 12.0, nullptr);
    vips_add(withBlue, noise, &noisy, nullptr);
    vips_cast_uchar(noisy, &uchar, nullptr);
    vips_copy(uchar, &rgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    void* buf = nullptr;
    size_t len = 0;
    vips_jpegsave_buffer(rgb, &buf, &len, "Q", 90, nullptr);
    plat::Data data(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
    g_free(buf);
    for (VipsImage* i : {xyz, ramps, withBlue, noise, noisy, uchar, rgb}) g_object_unref(i);
    return cache.emplace(megapixels, std::move(data)).first->second;
}

// The peak resident memory of the timed loop alone: the kernel's high-water mark is reset before it starts.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A field of /proc/self/status in megabytes ("VmHWM:" the peak, "VmRSS:" the current resident memory).
double statusMegabytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
    return 0;
}

// The loop's peak and how far it rose above the memory held before the loop (the fixture, the libraries).
void reportPeakMemory(benchmark::State& state, double before) {
    double peak = statusMegabytes("VmHWM:");
    state.counters["peak_rss_MB"] = peak;
    state.counters["peak_rise_MB"] = peak - before;
}

// The image library's path: a file in, a thumbnail JPEG out.
void BM_ThumbnailOfJPEGFile(benchmark::State& state) {
    lktest::TempDir dir;
    const plat::Data& jpeg = cameraJPEG(static_cast<int>(state.range(0)));
    std::string source = dir.file("photo.jpg"), target = dir.file("thumb.jpg");
    plat::writeFileAtomically(source, jpeg.data(), jpeg.size());
    resetPeakMemory();
    const double before = statusMegabytes("VmRSS:");
    for (auto _ : state) {
        auto thumb = plat::Image::thumbnailOfFile(source, 256);
        if (!thumb || !thumb->writeJPEG(target)) state.SkipWithError("thumbnail failed");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["jpeg_MB"] = static_cast<double>(jpeg.size()) / (1 << 20);
    reportPeakMemory(state, before);
}
BENCHMARK(BM_ThumbnailOfJPEGFile)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same picture decoded whole, then reduced: the cost without shrink-on-load.
void BM_FullDecodeThenResize(benchmark::State& state) {
    const plat::Data& jpeg = cameraJPEG(static_cast<int>(state.range(0)));
    resetPeakMemory();
    const double before = statusMegabytes("VmRSS:");
    for (auto _ : state) {
        auto image = plat::Image::decode(jpeg);
        if (!image) {
            state.SkipWithError("decode failed");
            break;
        }
        auto small = image->resized(256, 192);
        benchmark::DoNotOptimize(small.jpegData());
    }
    state.SetItemsProcessed(state.iterations());
    reportPeakMemory(state, before);
}
BENCHMARK(BM_FullDecodeThenResize)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
