// The highlight pass over generated inputs of about 20 MB: pretty-printed records, the same
// records minified on one line, and string-heavy text with escapes and emoji.
#include "Kestrum/Editing/HighlightScheduler.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

// A lower bound: the generators stop at the first length that reaches it, so a text ends slightly
// longer.
constexpr qsizetype kTargetSize = 20'000'000;

QByteArray record(int i, bool pretty) {
    const char* const format =
        pretty ? "  {\n    \"id\": %1,\n    \"name\": \"user %1\",\n    \"active\": %2,\n"
                 "    \"score\": %3,\n    \"tags\": [\"a\", \"b%4\"],\n    \"address\": null\n  }"
               : "{\"id\":%1,\"name\":\"user %1\",\"active\":%2,\"score\":%3,"
                 "\"tags\":[\"a\",\"b%4\"],\"address\":null}";
    // Each arg() fills the lowest-numbered marker left, wherever it occurs, so the first sets both
    // %1 and the order must follow the numbers. For i = 1 the score is 7919 % 1000 / 10.0 = 91.9.
    // Past i = 271181 the product overflows int, which limits how far kTargetSize can grow.
    return QString::fromLatin1(format)
        .arg(i)
        .arg(i % 3 ? "true" : "false")
        .arg((i * 7919) % 1000 / 10.0)
        .arg(i % 97)
        .toUtf8();
}

QByteArray records(bool pretty) {
    QByteArray out = pretty ? "[\n" : "[";
    for (int i = 0; out.size() < kTargetSize; ++i) {
        if (i)
            out += pretty ? ",\n" : ",";
        out += record(i, pretty);
    }
    out += pretty ? "\n]\n" : "]";
    return out;
}

QByteArray stringHeavy() {
    const QByteArray line =
        QStringLiteral("  {\"text\": \"caf\u00e9 \\\"quoted\\\" \\\\ path\\/to \\u00e9 tab\\t "
                       "\U0001F600\U0001F431 %1 lorem ipsum dolor sit amet\"},\n")
            .toUtf8();
    QByteArray out = "[\n";
    while (out.size() < kTargetSize)
        out += line;
    // Every line before ends in a comma, so an empty object closes the array as valid JSON.
    out += "  {}\n]\n";
    return out;
}

void run(benchmark::State& state, const QByteArray& text) {
    for (auto _ : state)
        benchmark::DoNotOptimize(highlightStyles(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_HighlightPrettyRecords(benchmark::State& state) {
    // Static, so repeated calls by the library reuse one text, built before the timed loop starts.
    static const QByteArray text = records(true);
    run(state, text);
}
void BM_HighlightMinifiedOneLine(benchmark::State& state) {
    static const QByteArray text = records(false);
    run(state, text);
}
void BM_HighlightStringHeavy(benchmark::State& state) {
    static const QByteArray text = stringHeavy();
    run(state, text);
}

BENCHMARK(BM_HighlightPrettyRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HighlightMinifiedOneLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HighlightStringHeavy)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
