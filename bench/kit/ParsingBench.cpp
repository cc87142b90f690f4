// The kit's text formats on listing-like data: CSV rows (with a raw line-and-comma split of the same bytes as the
// twin) and JSON keyed archives (with a raw nlohmann parse and dump of the same document as the twin).
#include <benchmark/benchmark.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "QFKit/QFCSVParser.h"
#include "QFKit/QFJSONArchiver.h"
#include "QFKit/QFJSONUnarchiver.h"

namespace {

/// Rows of six fields, every third title quoted with a separator and a doubled quote inside.
std::string csvText(size_t rows) {
    std::string text = "sku,title,price,quantity,site,notes\n";
    for (size_t i = 0; i < rows; ++i) {
        std::string n = std::to_string(i);
        std::string title = i % 3 ? "Vintage lens " + n : "\"Lens, 50mm \"\"fast\"\" " + n + "\"";
        text += "SKU-" + n + "," + title + "," + std::to_string(10 + i % 90) + ".99," + std::to_string(i % 7) +
                ",77,free shipping\n";
    }
    return text;
}

void BM_CSV_ParseRows(benchmark::State& state) {
    std::string text = csvText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        QFCSVParser parser(text, ",", true);
        size_t rows = 0;
        parser.parseRowsForReceiver([&](const QFCSVParser::Row&) { ++rows; });
        benchmark::DoNotOptimize(rows);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CSV_ParseRows)->Arg(2000);

/// The floor: splitting the same bytes at commas and line breaks into strings, with no quoting rules or rows.
void BM_Raw_SplitLines(benchmark::State& state) {
    std::string text = csvText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        size_t fields = 0;
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            const char* stop = p;
            while (stop < end && *stop != ',' && *stop != '\n') ++stop;
            std::string field(p, stop);
            benchmark::DoNotOptimize(field);
            ++fields;
            p = stop + 1;
        }
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Raw_SplitLines)->Arg(2000);

plat::Value listings(size_t n) {
    plat::Array items;
    for (size_t i = 0; i < n; ++i) {
        plat::Dictionary item;
        item["sku"] = plat::Value("SKU-" + std::to_string(i));
        item["title"] = plat::Value("Vintage camera lens " + std::to_string(i));
        item["price"] = plat::Value(19.99 + static_cast<double>(i));
        item["quantity"] = plat::Value(static_cast<int>(i % 7));
        plat::Array tags;
        for (const char* tag : {"camera", "lens", "vintage"}) tags.emplace_back(tag);
        item["tags"] = plat::Value(std::move(tags));
        items.emplace_back(std::move(item));
    }
    return plat::Value(std::move(items));
}

void BM_JSONArchive_RoundTrip(benchmark::State& state) {
    plat::Value root = listings(static_cast<size_t>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        auto data = QFJSONArchiver::archivedDataWithRootObject(root);
        bytes = data->size();
        benchmark::DoNotOptimize(QFJSONUnarchiver::unarchiveObjectWithData(data));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_JSONArchive_RoundTrip)->Arg(1000);

/// The same document's text parsed and written again by the JSON library alone.
void BM_Raw_JSONParseDump(benchmark::State& state) {
    auto data = QFJSONArchiver::archivedDataWithRootObject(listings(static_cast<size_t>(state.range(0))));
    std::string text(data->begin(), data->end());
    for (auto _ : state) {
        nlohmann::json json = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(json.dump());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Raw_JSONParseDump)->Arg(1000);

}  // namespace
