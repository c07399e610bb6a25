// The validity check and path index of generated inputs of about 20 MB and 100 MB, as a
// document window's background check makes them (one forward walk, limit 10,000 paths,
// sample 1): an array of records, one wide object of 500,000 keys, deeply nested objects, and
// JSON Lines. Shapes: 0 records, 1 wide object, 2 deep nesting, 3 JSON Lines. `padded` 1 is an
// input with spare bytes after it (the reader reads it in place), 0 one that fills its
// allocation (the reader copies it first). `again` 1 is a window checking its input again after
// an edit (its reader keeps its buffers), 0 the window's first check. The counter peak_mem_x_input is the
// peak resident memory added while the benchmark ran, as a multiple of the input's size.
//
// checkLands times the main thread's part when a check lands: storing the validity, a path
// index of 10,000 paths and its schema tree (built with the index off the main thread) into a
// window, without and with the schema palette showing them; target 16 ms with the palette.
#include "Kestrum/Language/InputValidity.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/SchemaPaletteView.h"
#include "Kestrum/Window/ContentView.h"
#include "Kestrum/Window/ValidityCheck.h"

#include <benchmark/benchmark.h>

#include "bench/GuiBenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

#include <fstream>
#include <malloc.h>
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

std::string generateText(Shape shape, size_t size) {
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

// The input as the window holds it: with spare bytes after it, or filling its allocation.
QByteArray generate(Shape shape, size_t size, bool padded) {
    const std::string text = generateText(shape, size);
    QByteArray bytes;
    bytes.reserve(qsizetype(text.size()) + (padded ? 4096 : 0));
    bytes.append(text.data(), qsizetype(text.size()));
    return bytes;
}

// Peak resident memory added while `body` runs, as a multiple of `inputSize`.
template <typename Body> double peakMemoryFactor(size_t inputSize, Body&& body) {
    // Freed memory that the allocator still holds would be reused without showing in the
    // resident size; given back first, every byte the body needs shows.
    malloc_trim(0);
    resetPeakMemory();
    const long before = statusKilobytes("VmRSS:");
    body();
    return double(statusKilobytes("VmHWM:") - before) * 1024.0 / double(inputSize);
}

// One background check: validity and path index.
void checkAndIndex(benchmark::State& state) {
    const auto shape = Shape(state.range(0));
    const QByteArray text = generate(shape, size_t(state.range(1)) * 1'000'000, state.range(2) != 0);
    const bool again = state.range(3) != 0;
    qsizetype paths = 0;
    JSONValidity validity;
    ValidityWorkspace workspace;
    const double memory = peakMemoryFactor(size_t(text.size()), [&] {
        // The window's earlier check, whose buffers the timed ones reuse.
        if (again)
            performValidityCheck(text, 1, 1, InputMode::json, &workspace);
        for (auto _ : state) {
            if (!again)
                workspace.reader = std::make_unique<JSONDocumentReader>();
            const ValidityCheckResult result = performValidityCheck(text, 1, 1, InputMode::json, &workspace);
            validity = result.validity;
            benchmark::DoNotOptimize(paths = result.pathIndex.size());
        }
    });
    if (validity.kind != JSONValidity::Kind::valid && validity.kind != JSONValidity::Kind::ndjson)
        state.SkipWithError("the input is not valid");
    state.counters["paths"] = double(paths);
    state.counters["peak_mem_x_input"] = memory;
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}

QStringList manyPaths(const QString& stem) {
    QStringList paths;
    for (int i = 0; i < kPathIndexLimit; ++i)
        paths << QStringLiteral(".%1%2.field").arg(stem).arg(i, 5, 10, QLatin1Char('0'));
    paths.sort();
    return paths;
}

// The main thread's part of a check: the window and the schema palette take the new index.
void checkLands(benchmark::State& state) {
    WindowModel model;
    model.setJsonInput(QStringLiteral("{}"));
    ContentView view(model, AppSettings::shared());
    view.resize(1100, 680);
    view.show();
    KeyWindowTracker::shared().setKeyModel(&model);
    KeyWindowTracker::shared().setKeyModelID(model.id());
    std::optional<SchemaPaletteView> palette;
    if (state.range(0) != 0) {
        palette.emplace();
        palette->resize(260, 480);
        palette->show();
    }
    QCoreApplication::processEvents();

    const QStringList indexes[] = {manyPaths(QStringLiteral("a")), manyPaths(QStringLiteral("b"))};
    // The check builds the schema tree with the index on its own thread: outside the timing.
    const std::shared_ptr<const QList<SchemaNode>> trees[] = {
        std::make_shared<const QList<SchemaNode>>(buildSchemaTree(indexes[0])),
        std::make_shared<const QList<SchemaNode>>(buildSchemaTree(indexes[1]))};
    ValidityCheckResult result;
    result.text = model.jsonInputUtf8();
    result.inputVersion = model.jsonInputVersion();
    int turn = 0;
    double longest = 0;
    for (auto _ : state) {
        result.validity = JSONValidity::valid(QStringLiteral("Object · %1 keys").arg(turn));
        result.pathIndex = indexes[turn % 2];
        result.schemaTree = trees[turn++ % 2];
        QElapsedTimer clock;
        clock.start();
        view.validityChecker().applyValidity(result);
        QCoreApplication::processEvents();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        longest = std::max(longest, ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["longest_ms"] = longest;
    if (state.range(0) != 0)
        state.SetLabel("target <= 16 ms mean");
    KeyWindowTracker::shared().setKeyModel(nullptr);
    KeyWindowTracker::shared().setKeyModelID(std::nullopt);
}

} // namespace

BENCHMARK(checkAndIndex)
    ->ArgNames({"shape", "MB", "padded", "again"})
    ->ArgsProduct({{records, wide, deep, jsonLines}, {20, 100}, {1}, {1}})
    ->Args({records, 20, 0, 1})
    ->Args({records, 20, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(checkLands)
    ->ArgName("palette")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

int main(int argc, char** argv) {
    guibench::OffscreenApp app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
