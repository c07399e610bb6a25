// Filter runs on a generated array of records of about 25 MB: the first in-process run
// (parse and filter) with the input read through simdjson and through jq's own parser, a
// re-run on cached documents, and the same filter through the system jq. Prints how many
// times slower the subprocess is than the cached run, the first-run row against its targets,
// and what a second filter typed while the first run is still parsing costs.
#include "Cinder/CLIEngine.h"
#include "Cinder/LibJQEngine.h"
#include "Cinder/PrivateTempDir.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>

#include <limits>
#include <map>
#include <thread>

namespace {

const char* const kFilters[] = {"length", ".[100].name", "[.[] | select(.active) | .score] | add"};

const QByteArray& records() {
    static const QByteArray text = [] {
        QByteArray out = "[";
        for (int i = 0; out.size() < 25'000'000; ++i) {
            if (i)
                out += ',';
            out += QStringLiteral(R"({"id":%1,"name":"user %1","active":%2,"score":%3,"tags":["a","b%4"],)"
                                  R"("address":{"city":"City %4","zip":"%5"},"note":"%6"})")
                       .arg(i)
                       .arg(i % 3 ? "true" : "false")
                       .arg((i * 7919) % 1000 / 10.0)
                       .arg(i % 97)
                       .arg(10000 + i % 89999)
                       .arg(QString(40, QChar(u'a' + i % 26)))
                       .toUtf8();
        }
        out += ']';
        return out;
    }();
    return text;
}

const QString& recordsFile() {
    static const QString path = [] {
        const QString p = privateTempDirectory() + QStringLiteral("/engine-bench.json");
        writePrivateFile(p, records());
        return p;
    }();
    return path;
}

void checkSuccess(benchmark::State& state, const JQOutcome& outcome) {
    if (!outcome.isSuccess())
        state.SkipWithError(outcome.text.left(200).toStdString().c_str());
}

void firstRun(benchmark::State& state) {
    const QString filter = QString::fromUtf8(kFilters[state.range(0)]);
    for (auto _ : state)
        checkSuccess(state, LibJQEngine::run(filter, JQInput::utf8Text(records()), JQOptions{}));
    state.SetBytesProcessed(state.iterations() * records().size());
}

// The same first run with every input read by jq's parser, as before the simdjson reading.
void firstRunJQParser(benchmark::State& state) {
    const QString filter = QString::fromUtf8(kFilters[state.range(0)]);
    LibJQEngine::setFastParseThreshold(std::numeric_limits<qsizetype>::max());
    for (auto _ : state)
        checkSuccess(state, LibJQEngine::run(filter, JQInput::utf8Text(records()), JQOptions{}));
    LibJQEngine::setFastParseThreshold(LibJQEngine::kFastParseThreshold);
    state.SetBytesProcessed(state.iterations() * records().size());
}

void cachedRun(benchmark::State& state) {
    const QString filter = QString::fromUtf8(kFilters[state.range(0)]);
    auto cache = std::make_shared<LibJQDocumentCache>();
    LibJQEngine::run(filter, JQInput::utf8Text(records()), JQOptions{}, cache, 1);
    for (auto _ : state)
        checkSuccess(state, LibJQEngine::run(filter, JQInput::utf8Text(records()), JQOptions{}, cache, 1));
}

void subprocessRun(benchmark::State& state) {
    if (!QFile::exists(CLIEngine::appleJQPath())) {
        state.SkipWithError("no system jq");
        return;
    }
    const QString filter = QString::fromUtf8(kFilters[state.range(0)]);
    for (auto _ : state)
        checkSuccess(state, CLIEngine::run(filter, recordsFile(), JQOptions{}, CLIEngine::appleJQPath()));
}

BENCHMARK(firstRun)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(firstRunJQParser)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(cachedRun)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(subprocessRun)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2);

// Keeps each run's time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

// A first run on a fresh input version is cancelled while it parses and a second filter on the
// same version follows at once, as when the user types on: how many parses, and how long until
// the second filter's output.
void secondFilterWhileParsing() {
    auto cache = std::make_shared<LibJQDocumentCache>();
    const quint64 parsesBefore = LibJQEngine::parseCount();
    std::atomic<bool> parsing{false};
    LibJQEngine::setParseObserver([&] { parsing = true; });
    QElapsedTimer clock;
    clock.start();
    std::thread first([&] {
        LibJQEngine::run(QStringLiteral(".[100]"), JQInput::utf8Text(records()), JQOptions{}, cache, 1,
                         [](std::shared_ptr<LibJQRunHandle> handle) { handle->cancel(); });
    });
    while (!parsing)
        std::this_thread::yield();
    LibJQEngine::setParseObserver({});
    const JQOutcome second =
        LibJQEngine::run(QStringLiteral(".[101]"), JQInput::utf8Text(records()), JQOptions{}, cache, 1);
    const qint64 elapsed = clock.elapsed();
    first.join();
    std::printf("second filter typed while the first run on a fresh input parses: %s after %lld ms, "
                "%llu parse(s) of the input (target: never two)\n",
                second.isSuccess() ? "output" : "NO OUTPUT", static_cast<long long>(elapsed),
                static_cast<unsigned long long>(LibJQEngine::parseCount() - parsesBefore));
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("input: %.1f MB, %s\n", records().size() / 1e6, qPrintable(recordsFile()));
    // One untimed run first, so the allocator's first growth is not charged to one benchmark.
    LibJQEngine::run(QStringLiteral("length"), JQInput::utf8Text(records()), JQOptions{});
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int i = 0; i < 3; ++i) {
        const std::string arg = "/" + std::to_string(i) + "/min_time:2.000";
        const double first = reporter.times["firstRun" + arg];
        const double firstJQ = reporter.times["firstRunJQParser" + arg];
        const double cached = reporter.times["cachedRun" + arg];
        const double sub = reporter.times["subprocessRun" + arg];
        if (cached > 0)
            std::printf("%-45s first %8.1f ms (jq's parser %8.1f ms)  cached %8.2f ms  subprocess %8.1f ms  "
                        "subprocess/cached %7.1fx\n",
                        kFilters[i], first, firstJQ, cached, sub, sub / cached);
    }
    {
        const std::string arg = "/0/min_time:2.000";
        const double first = reporter.times["firstRun" + arg];
        const double sub = reporter.times["subprocessRun" + arg];
        std::printf("first output for `length` on %.1f MB of records (parse + filter): %.0f ms, %.1fx faster "
                    "than the jq CLI (%.0f ms); target <= 400 ms and >= 3x\n",
                    records().size() / 1e6, first, first > 0 ? sub / first : 0.0, sub);
    }
    secondFilterWhileParsing();
    QFile::remove(recordsFile());
    benchmark::Shutdown();
    return 0;
}
