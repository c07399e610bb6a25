// Filter runs on a generated array of records of about 25 MB: the first in-process run
// (parse and filter) with the input read through simdjson and through jq's own parser, a
// re-run on cached documents, and the same filter through the system jq. Prints how many
// times slower the subprocess is than the cached run, the first-run row against its targets
// (in process, and as `kestrum run-filter length FILE` against `jq length FILE`, both fresh
// processes), and what a second filter typed while the first run is still parsing costs.
#include "Cinder/CLIEngine.h"
#include "Cinder/LibJQEngine.h"
#include "Cinder/MemoryReuse.h"
#include "Cinder/SimdjsonDocuments.h"
#include "Groundwork/PrivateTempDir.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <limits>
#include <map>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
        // The input pane's copy of its text and a file read for a run both keep simdjson's
        // padding after the text, so that a run parses it in place.
        out.reserve(out.size() + kSimdjsonPadding);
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

// The documents of a run without a cache are freed after its outcome, in the background; the
// next run starts when that is done, as it would after a pause.
void awaitFrees(benchmark::State& state) {
    state.PauseTiming();
    LibJQDocumentCache::waitForBackgroundFrees();
    state.ResumeTiming();
}

void firstRun(benchmark::State& state) {
    const QString filter = QString::fromUtf8(kFilters[state.range(0)]);
    for (auto _ : state) {
        checkSuccess(state, LibJQEngine::run(filter, JQInput::utf8Text(records()), JQOptions{}));
        awaitFrees(state);
    }
    state.SetBytesProcessed(state.iterations() * records().size());
}

// The same first run with every input read by jq's parser, as before the simdjson reading.
void firstRunJQParser(benchmark::State& state) {
    const QString filter = QString::fromUtf8(kFilters[state.range(0)]);
    LibJQEngine::setFastParseThreshold(std::numeric_limits<qsizetype>::max());
    for (auto _ : state) {
        checkSuccess(state, LibJQEngine::run(filter, JQInput::utf8Text(records()), JQOptions{}));
        awaitFrees(state);
    }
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

// One command's run as a fresh process: when its first output byte arrived, when it ended,
// and the processor time it used (user and system).
struct ProcessTimes {
    double firstOutputMs = -1;
    double exitMs = -1;
    double cpuMs = -1;
    bool succeeded = false;
};

ProcessTimes timeProcess(const QStringList& command, const QString& configHome) {
    ProcessTimes times;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return times;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::vector<QByteArray> arguments;
    for (const QString& argument : command)
        arguments.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The settings of a fresh user: the in-process engine, whatever this machine's user chose.
    std::vector<QByteArray> environment{"XDG_CONFIG_HOME=" + configHome.toLocal8Bit()};
    for (char** entry = environ; *entry; ++entry) {
        if (qstrncmp(*entry, "XDG_CONFIG_HOME=", 16) != 0)
            environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    QElapsedTimer clock;
    clock.start();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return times;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got > 0 && times.firstOutputMs < 0)
            times.firstOutputMs = clock.nsecsElapsed() / 1e6;
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    ::close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    times.exitMs = clock.nsecsElapsed() / 1e6;
    times.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                  (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    times.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return times;
}

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

// `kestrum run-filter length FILE` and `jq length FILE` in turn, each a fresh process: the
// medians of several trials.
void runFilterAgainstJQ(double inProcessFirstRunMs) {
    const int trials = 7;
    const QString config = privateTempDirectory() + QStringLiteral("/engine-bench-config");
    QDir().mkpath(config);
    std::vector<double> ourFirst, ourExit, ourCPU, jqFirst, jqExit, jqCPU;
    const bool haveJQ = QFile::exists(CLIEngine::appleJQPath());
    for (int i = 0; i < trials; ++i) {
        const ProcessTimes ours =
            timeProcess({QStringLiteral(KESTRUM_EXECUTABLE), QStringLiteral("run-filter"),
                         QStringLiteral("length"), recordsFile()},
                        config);
        if (!ours.succeeded) {
            std::printf("kestrum run-filter failed\n");
            return;
        }
        ourFirst.push_back(ours.firstOutputMs);
        ourExit.push_back(ours.exitMs);
        ourCPU.push_back(ours.cpuMs);
        if (!haveJQ)
            continue;
        const ProcessTimes jq =
            timeProcess({CLIEngine::appleJQPath(), QStringLiteral("length"), recordsFile()}, config);
        jqFirst.push_back(jq.firstOutputMs);
        jqExit.push_back(jq.exitMs);
        jqCPU.push_back(jq.cpuMs);
    }
    QDir(config).removeRecursively();
    const double jqMs = median(jqFirst);
    std::printf(
        "`kestrum run-filter length FILE`, fresh process (median of %d): first output %.0f ms, exit %.0f ms, "
        "CPU %.0f ms\n",
        trials, median(ourFirst), median(ourExit), median(ourCPU));
    if (!haveJQ) {
        std::printf("`jq length FILE`: no system jq\n");
        return;
    }
    std::printf(
        "`jq length FILE` (system jq), fresh process (median of %d): first output %.0f ms, exit %.0f ms, "
        "CPU %.0f ms\n",
        trials, jqMs, median(jqExit), median(jqCPU));
    const auto row = [&](const char* what, double ms) {
        const double speedup = ms > 0 ? jqMs / ms : 0;
        std::printf(
            "| first run, %.0f MB records (%s) | %.0f ms, %.1fx the jq CLI (%.0f ms) | <= 400 ms and >= 3x "
            "the jq CLI | %s, %s |\n",
            records().size() / 1e6, what, ms, speedup, jqMs, verdict(ms <= 400), verdict(speedup >= 3));
    };
    row("in process", inProcessFirstRunMs);
    row("kestrum run-filter", median(ourFirst));
}

} // namespace

int main(int argc, char** argv) {
    // As the program's own main() does.
    keepFreedMemoryForReuse();
    benchmark::Initialize(&argc, argv);
    std::printf("input: %.1f MB, %s\n", records().size() / 1e6, qPrintable(recordsFile()));
    // One untimed run first, so the allocator's first growth is not charged to one benchmark.
    LibJQEngine::run(QStringLiteral("length"), JQInput::utf8Text(records()), JQOptions{});
    LibJQDocumentCache::waitForBackgroundFrees();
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
    runFilterAgainstJQ(reporter.times["firstRun/0/min_time:2.000"]);
    secondFilterWhileParsing();
    QFile::remove(recordsFile());
    benchmark::Shutdown();
    return 0;
}
