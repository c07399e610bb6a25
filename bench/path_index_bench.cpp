// The path index of generated inputs of about 20 MB and 100 MB: an array of records, one wide
// object of 500,000 keys, deeply nested objects, and JSON Lines. Each iteration parses the text
// with simdjson and collects the paths (limit 10,000, sample 1), as the window's background
// check does; collectOnly times the walk alone on a document parsed beforehand. Shapes: 0
// records, 1 wide object, 2 deep nesting, 3 JSON Lines. The counter peak_mem_x_input is the
// peak resident memory added while the benchmark ran, as a multiple of the input's size.
#include "Kestrum/Editing/PathIndex.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

enum Shape { records, wide, deep, jsonLines };

std::string record(long i) {
    const std::string n = std::to_string(i);
    return R"({"id":)" + n + R"(,"name":"user )" + n + R"(","active":)" + (i % 3 ? "true" : "false") +
           R"(,"score":)" + std::to_string(i * 7919 % 1000) + R"(.5,"tags":["a","b)" +
           std::to_string(i % 97) + R"("],"address":{"city":"City )" + std::to_string(i % 89) +
           R"(","zip":"1)" + std::to_string(i % 9999) + R"("},"note":")" +
           std::string(40, char('a' + i % 26)) + "\"}";
}

std::string generate(Shape shape, size_t size) {
    std::string out;
    out.reserve(size + 4096);
    switch (shape) {
    case records:
    case jsonLines:
        out += shape == records ? "[" : "";
        for (long i = 0; out.size() < size; ++i) {
            if (i)
                out += shape == records ? ",\n" : "\n";
            out += record(i);
        }
        out += shape == records ? "]" : "\n";
        break;
    case wide: {
        constexpr long kKeys = 500'000;
        const size_t filler = size / kKeys > 24 ? size / kKeys - 24 : 1;
        out += '{';
        for (long i = 0; i < kKeys; ++i) {
            if (i)
                out += ',';
            out += "\"key_" + std::to_string(i) + "\":\"" + std::string(filler, 'x') + '"';
        }
        out += '}';
        break;
    }
    case deep: {
        // Elements nested 500 levels deep, each level with a sibling scalar.
        constexpr int kDepth = 500;
        out += '[';
        for (long i = 0; out.size() < size; ++i) {
            if (i)
                out += ',';
            for (int d = 0; d < kDepth; ++d)
                out += R"({"id":)" + std::to_string(d) + R"(,"child":)";
            out += "null";
            out.append(kDepth, '}');
        }
        out += ']';
        break;
    }
    }
    return out;
}

long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

size_t indexPaths(const std::string& text, Shape shape) {
    if (shape != jsonLines) {
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        if (parser.parse(text.data(), text.size()).get(root))
            return 0;
        return size_t(collectPaths(root, kPathIndexLimit, 1).size());
    }
    // Every line is read (the validity check needs them all); the first ten documents stay for the index.
    std::vector<simdjson::dom::parser> kept(kPathIndexDocumentLimit);
    simdjson::dom::parser scratch;
    std::vector<simdjson::dom::element> documents;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start) {
            simdjson::dom::parser& parser = documents.size() < kept.size() ? kept[documents.size()] : scratch;
            simdjson::dom::element document;
            if (parser.parse(text.data() + start, end - start).get(document))
                return 0;
            if (documents.size() < kept.size())
                documents.push_back(document);
        }
        start = end + 1;
    }
    return size_t(buildPathIndex(documents, 1).size());
}

// Peak resident memory added while `body` runs, as a multiple of `inputSize`.
template <typename Body> double peakMemoryFactor(size_t inputSize, Body&& body) {
    resetPeakMemory();
    const long before = statusKilobytes("VmRSS:");
    body();
    return double(statusKilobytes("VmHWM:") - before) * 1024.0 / double(inputSize);
}

// Parsing with a new parser and indexing: what one background check costs.
void parseAndIndex(benchmark::State& state) {
    const auto shape = Shape(state.range(0));
    const std::string text = generate(shape, size_t(state.range(1)) * 1'000'000);
    size_t paths = 0;
    const double memory = peakMemoryFactor(text.size(), [&] {
        for (auto _ : state)
            benchmark::DoNotOptimize(paths = indexPaths(text, shape));
    });
    if (paths == 0)
        state.SkipWithError("the input did not parse");
    state.counters["paths"] = double(paths);
    state.counters["peak_mem_x_input"] = memory;
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}

// collectPaths alone, on a document parsed once beforehand.
void collectOnly(benchmark::State& state) {
    const auto shape = Shape(state.range(0));
    const std::string text = generate(shape, size_t(state.range(1)) * 1'000'000);
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size()).get(root)) {
        state.SkipWithError("the input did not parse");
        return;
    }
    size_t paths = 0;
    const double memory = peakMemoryFactor(text.size(), [&] {
        for (auto _ : state)
            benchmark::DoNotOptimize(paths = size_t(collectPaths(root, kPathIndexLimit, 1).size()));
    });
    state.counters["paths"] = double(paths);
    state.counters["peak_mem_x_input"] = memory;
}

} // namespace

BENCHMARK(parseAndIndex)
    ->ArgNames({"shape", "MB"})
    ->ArgsProduct({{records, wide, deep, jsonLines}, {20, 100}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(collectOnly)
    ->ArgNames({"shape", "MB"})
    ->ArgsProduct({{records, wide, deep}, {20, 100}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
