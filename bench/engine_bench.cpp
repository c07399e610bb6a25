// Filter runs on a generated array of records of about 25 MB: the first in-process run
// (parse and filter) with the input read through simdjson and through jq's own parser, a
// re-run on cached documents, and the same filter through the system jq. Prints how many
// times slower the subprocess is than the cached run, then the run-filter rows against their
// targets: `kestrum run-filter` as a fresh process beside the jq command (jq 1.8.2 from
// KESTRUM_BENCH_JQ, else the system jq) on the records and on the same records as JSON Lines,
// time and peak memory in interleaved rounds, and the window's first run on the JSON Lines;
// `run-filter .id` beside the jq command on JSON Lines from one record to 100 MB;
// then what a second filter typed while the first run is still parsing costs, and how long a
// cancelled runaway filter takes to end, and what runaways stopped by the budget on cached
// documents leave behind. Rows of cached runs show what input_line_number costs
// on documents kept between runs.
#include "Cinder/CLIEngine.h"
#include "Cinder/LibJQEngine.h"
#include "Cinder/MemoryReuse.h"
#include "Cinder/RunMemory.h"
#include "Cinder/SimdjsonDocuments.h"
#include "Groundwork/PrivateTempDir.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The bench's files, in a folder of its own: the program's shared temporary folder is swept by
// other instances.
const QString& benchFolder() {
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/engine-bench-XXXXXX"));
    static const QString path = folder.path();
    return path;
}

// The last one makes a new object per record: the most allocation per step of the four.
const char* const kFilters[] = {"length", ".[100].name", "[.[] | select(.active) | .score] | add",
                                "map({id, city: .address.city, tags}) | length"};
constexpr int kFilterCount = int(std::size(kFilters));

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

// The same records as JSON Lines: one record a line.
const QByteArray& recordLines() {
    static const QByteArray text = [] {
        QByteArray out = records().mid(1, records().size() - 2);
        out.replace("},{\"id\"", "}\n{\"id\"");
        out += '\n';
        out.reserve(out.size() + kSimdjsonPadding);
        return out;
    }();
    return text;
}

const QString& recordLinesFile() {
    static const QString path = [] {
        const QString p = benchFolder() + QStringLiteral("/lines.json");
        writePrivateFile(p, recordLines());
        return p;
    }();
    return path;
}

// The jq command the run-filter rows are measured against: jq 1.8.2 (the version the engine
// embeds) from KESTRUM_BENCH_JQ, else the system jq.
QString benchJQ() {
    const QString chosen = qEnvironmentVariable("KESTRUM_BENCH_JQ");
    return chosen.isEmpty() ? CLIEngine::appleJQPath() : chosen;
}

const QString& recordsFile() {
    static const QString path = [] {
        const QString p = benchFolder() + QStringLiteral("/records.json");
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

// input_line_number on documents kept between runs (a large window input's), on the JSON Lines
// and on the records' one array: the lines' text is read again by jq's parser as far as the
// documents asked about (here all of them), the array's is not read again at all.
const char* const kLineNumberFilters[] = {"length", "[length, input_line_number]"};

void cachedLineNumbers(benchmark::State& state) {
    const QString filter = QString::fromUtf8(kLineNumberFilters[state.range(0)]);
    const QByteArray& text = state.range(1) ? records() : recordLines();
    auto cache = std::make_shared<LibJQDocumentCache>();
    LibJQEngine::run(filter, JQInput::utf8Text(text), JQOptions{}, cache, 1);
    for (auto _ : state)
        checkSuccess(state, LibJQEngine::run(filter, JQInput::utf8Text(text), JQOptions{}, cache, 1));
}

BENCHMARK(firstRun)->DenseRange(0, kFilterCount - 1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(firstRunJQParser)->DenseRange(0, kFilterCount - 1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(cachedRun)->DenseRange(0, kFilterCount - 1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(subprocessRun)->DenseRange(0, kFilterCount - 1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(cachedLineNumbers)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"filter", "array"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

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

// A first run on a fresh input version is cancelled once it parses and a second filter on the
// same version follows at once, as when the user types on: how many parses, and how long until
// the second filter's output. A first run that never parses within a minute is reported and the
// bench goes on.
void secondFilterWhileParsing() {
    auto cache = std::make_shared<LibJQDocumentCache>();
    const quint64 parsesBefore = LibJQEngine::parseCount();
    std::mutex handleLock;
    std::shared_ptr<LibJQRunHandle> firstHandle;
    std::atomic<bool> parsing{false};
    std::atomic<bool> firstEnded{false};
    LibJQEngine::setParseObserver([&] { parsing = true; });
    QElapsedTimer clock;
    clock.start();
    std::thread first([&] {
        LibJQEngine::run(QStringLiteral(".[100]"), JQInput::utf8Text(records()), JQOptions{}, cache, 1,
                         [&](std::shared_ptr<LibJQRunHandle> handle) {
                             const std::lock_guard<std::mutex> guard(handleLock);
                             firstHandle = std::move(handle);
                         });
        firstEnded = true;
    });
    while (!parsing && !firstEnded && clock.elapsed() < 60'000)
        std::this_thread::yield();
    LibJQEngine::setParseObserver({});
    {
        const std::lock_guard<std::mutex> guard(handleLock);
        if (firstHandle)
            firstHandle->cancel();
    }
    if (!parsing) {
        first.join();
        std::printf("second filter typed while the first run on a fresh input parses: NOT MEASURED, the "
                    "first run %s without a parse\n",
                    firstEnded ? "ended" : "went a minute");
        return;
    }
    const JQOutcome second =
        LibJQEngine::run(QStringLiteral(".[101]"), JQInput::utf8Text(records()), JQOptions{}, cache, 1);
    const qint64 elapsed = clock.elapsed();
    first.join();
    std::printf("second filter typed while the first run on a fresh input parses: %s after %lld ms, "
                "%llu parse(s) of the input (target: never two)\n",
                second.isSuccess() ? "output" : "NO OUTPUT", static_cast<long long>(elapsed),
                static_cast<unsigned long long>(LibJQEngine::parseCount() - parsesBefore));
}

// Runaway filters cancelled while they grow (or, the last, while it counts without allocating):
// the time from cancel() to the run's outcome, the worst of five tries each.
void cancelRunaways() {
    const char* const runaways[] = {"[range(1e9)] | length", "repeat(.)", "[repeat(1)]", "last(range(1e12))"};
    for (const char* filter : runaways) {
        double worstMs = 0;
        std::atomic<bool> allCancelled{true};
        for (int i = 0; i < 5; ++i) {
            std::shared_ptr<LibJQRunHandle> handle;
            std::atomic<bool> started{false};
            std::chrono::steady_clock::time_point ended;
            std::thread run([&] {
                const JQOutcome outcome =
                    LibJQEngine::run(QString::fromUtf8(filter), JQInput::text(QStringLiteral("null")),
                                     JQOptions{}, nullptr, 0, [&](std::shared_ptr<LibJQRunHandle> h) {
                                         handle = h;
                                         started = true;
                                     });
                ended = std::chrono::steady_clock::now();
                allCancelled = allCancelled && outcome.isCancelled();
            });
            while (!started)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const auto cancelledAt = std::chrono::steady_clock::now();
            handle->cancel();
            run.join();
            const double endedMs = std::chrono::duration<double, std::milli>(ended - cancelledAt).count();
            worstMs = std::max(worstMs, endedMs);
        }
        std::printf("cancelled runaway `%s`: ended %.1f ms after the cancel at worst (of 5)%s\n", filter,
                    worstMs, allCancelled ? "" : ", NOT ALL CANCELLED");
    }
    std::printf("run memory budget: %lld MB\n", static_cast<long long>(RunMemory::budget() >> 20));
}

// One command's run as a fresh process: when its first output byte arrived, when it ended,
// and the processor time it used (user and system).
struct ProcessTimes {
    double firstOutputMs = -1;
    double exitMs = -1;
    double cpuMs = -1;
    double peakMB = -1;
    bool succeeded = false;
};

// A child's peak memory is measured by /usr/bin/time (Debian's time), when it is there: a
// process started from this one counts this one's memory as its own high-water mark.
const QString kTimeCommand = QStringLiteral("/usr/bin/time");

ProcessTimes timeProcess(QStringList command, const QString& configHome) {
    ProcessTimes times;
    const QString peakFile = benchFolder() + QStringLiteral("/peak");
    const bool measurePeak = QFile::exists(kTimeCommand);
    if (measurePeak)
        command = QStringList{kTimeCommand, QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"),
                              peakFile} +
                  command;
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
    if (measurePeak) {
        QFile peak(peakFile);
        if (peak.open(QIODevice::ReadOnly))
            times.peakMB = peak.readAll().trimmed().toDouble() / 1024.0;
    }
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

// `kestrum run-filter FILTER FILE` and `jq FILTER FILE` in turn, each a fresh process, in
// interleaved rounds: the medians of each.
struct Comparison {
    double oursMs = -1, oursFirstMs = -1, oursCPU = -1, oursMB = -1;
    double jqMs = -1, jqCPU = -1, jqMB = -1;
    bool ok = false;
    // The fastest round of each: on a shared machine the medians swing with its neighbours' work.
    double oursFastestMs = -1, jqFastestMs = -1;
};

// With `sameCpu`, each round's two processes run on the one CPU the round starts on: on a VM
// whose CPUs differ in speed (a busy neighbour on the same core) a process lands on a slow or a
// fast one, and the round then compares the programs, not the CPUs.
Comparison compareWithJQ(const QString& filter, const QString& file, int trials, bool sameCpu = false) {
    Comparison result;
    const QString config = benchFolder() + QStringLiteral("/config");
    QDir().mkpath(config);
    std::vector<double> ourExit, ourFirst, ourCPU, ourMB, jqExit, jqCPU, jqMB;
    const bool haveJQ = QFile::exists(benchJQ());
    cpu_set_t allowed;
    const bool pinned = sameCpu && ::sched_getaffinity(0, sizeof allowed, &allowed) == 0;
    // The children inherit the thread's CPUs; the thread gets all of them back at the end.
    struct Unpin {
        bool pinned;
        cpu_set_t* allowed;
        ~Unpin() {
            if (pinned)
                ::sched_setaffinity(0, sizeof *allowed, allowed);
        }
    } unpin{pinned, &allowed};
    for (int i = 0; i < trials; ++i) {
        if (pinned) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(::sched_getcpu(), &one);
            ::sched_setaffinity(0, sizeof one, &one);
        }
        const ProcessTimes ours = timeProcess(
            {QStringLiteral(KESTRUM_EXECUTABLE), QStringLiteral("run-filter"), filter, file}, config);
        if (!ours.succeeded) {
            std::printf("kestrum run-filter %s failed\n", qPrintable(filter));
            return result;
        }
        ourExit.push_back(ours.exitMs);
        ourFirst.push_back(ours.firstOutputMs);
        ourCPU.push_back(ours.cpuMs);
        ourMB.push_back(ours.peakMB);
        if (!haveJQ)
            continue;
        const ProcessTimes jq = timeProcess({benchJQ(), filter, file}, config);
        jqExit.push_back(jq.exitMs);
        jqCPU.push_back(jq.cpuMs);
        jqMB.push_back(jq.peakMB);
    }
    QDir(config).removeRecursively();
    result = {median(ourExit), median(ourFirst), median(ourCPU), median(ourMB),
              median(jqExit),  median(jqCPU),    median(jqMB),   haveJQ};
    if (!ourExit.empty())
        result.oursFastestMs = *std::min_element(ourExit.begin(), ourExit.end());
    if (!jqExit.empty())
        result.jqFastestMs = *std::min_element(jqExit.begin(), jqExit.end());
    return result;
}

void printComparison(const char* what, const Comparison& c, int trials) {
    std::printf("  %s (median of %d interleaved rounds): kestrum %.0f ms (first output %.0f ms, CPU %.0f ms, "
                "peak %.0f MB); jq %.0f ms (CPU %.0f ms, peak %.0f MB)\n",
                what, trials, c.oursMs, c.oursFirstMs, c.oursCPU, c.oursMB, c.jqMs, c.jqCPU, c.jqMB);
}

// The window's first run on JSON Lines: in process with the window's document cache, median of
// `rounds` runs, each with a cache of its own.
double windowFirstRunMs(int rounds) {
    std::vector<double> windowRuns;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        const JQOutcome outcome = LibJQEngine::run(QStringLiteral(".id"), JQInput::utf8Text(recordLines()),
                                                   JQOptions{}, std::make_shared<LibJQDocumentCache>(), 1);
        windowRuns.push_back(clock.nsecsElapsed() / 1e6);
        if (!outcome.isSuccess())
            std::printf("window run failed\n");
        LibJQDocumentCache::waitForBackgroundFrees();
    }
    return median(windowRuns);
}

// The run-filter rows, each against its target, with the jq command (benchJQ) side by side.
void runFilterAgainstJQ(double inProcessFirstRunMs) {
    const int trials = 7;
    std::printf("jq command: %s\n", qPrintable(benchJQ()));
    if (!QFile::exists(benchJQ())) {
        std::printf("no jq command: set KESTRUM_BENCH_JQ to a jq 1.8.2 binary\n");
        return;
    }
    const Comparison length = compareWithJQ(QStringLiteral("length"), recordsFile(), trials);
    printComparison("length, records", length, trials);
    const Comparison lines = compareWithJQ(QStringLiteral(".id"), recordLinesFile(), trials);
    printComparison(".id, JSON Lines", lines, trials);
    const Comparison identity = compareWithJQ(QStringLiteral("."), recordsFile(), trials);
    printComparison("., records", identity, trials);
    if (!length.ok || !lines.ok || !identity.ok)
        return;

    const double windowMs = windowFirstRunMs(5);

    const double mb = records().size() / 1e6;
    std::printf("| measure | kestrum | jq command | target | met? |\n|---|---|---|---|---|\n");
    std::printf(
        "| first run, %.0f MB records, in process (`length`) | %.0f ms | %.0f ms (%.1fx) | >= 3x the jq "
        "command | %s |\n",
        mb, inProcessFirstRunMs, length.jqMs, length.jqMs / inProcessFirstRunMs,
        verdict(length.jqMs / inProcessFirstRunMs >= 3));
    std::printf("| `run-filter length`, %.0f MB records, fresh process | %.0f ms, %.0f MB | %.0f ms, %.0f MB "
                "(%.2fx) | >= 3x faster | %s |\n",
                mb, length.oursMs, length.oursMB, length.jqMs, length.jqMB, length.jqMs / length.oursMs,
                verdict(length.jqMs / length.oursMs >= 3));
    std::printf("| `run-filter .id`, %.0f MB JSON Lines, fresh process | %.0f ms, %.0f MB | %.0f ms, %.0f MB "
                "(%.2fx) | not slower, <= 64 MB | %s, %s |\n",
                recordLines().size() / 1e6, lines.oursMs, lines.oursMB, lines.jqMs, lines.jqMB,
                lines.jqMs / lines.oursMs, verdict(lines.oursMs <= lines.jqMs), verdict(lines.oursMB <= 64));
    std::printf(
        "| `run-filter .`, %.0f MB records, fresh process | %.0f ms, %.0f MB | %.0f ms, %.0f MB (%.2fx, "
        "memory %.2fx) | not slower, memory <= 1.2x | %s, %s |\n",
        mb, identity.oursMs, identity.oursMB, identity.jqMs, identity.jqMB, identity.jqMs / identity.oursMs,
        identity.oursMB / identity.jqMB, verdict(identity.oursMs <= identity.jqMs),
        verdict(identity.oursMB <= 1.2 * identity.jqMB));
    std::printf(
        "| window's first run, %.0f MB JSON Lines (`.id`, in process with the cache) | %.0f ms | %.0f ms "
        "(%.1fx) | >= 3x faster | %s |\n",
        recordLines().size() / 1e6, windowMs, lines.jqMs, lines.jqMs / windowMs,
        verdict(lines.jqMs / windowMs >= 3));
}

// `run-filter .id` on JSON Lines of several sizes beside the jq command, from one record (the
// program's start and exit) to 100 MB: the target is not slower at any size.
void jsonLinesAgainstJQ() {
    std::printf("jq command: %s\n", qPrintable(benchJQ()));
    if (!QFile::exists(benchJQ())) {
        std::printf("no jq command: set KESTRUM_BENCH_JQ to a jq 1.8.2 binary\n");
        return;
    }
    std::printf("each round's two processes on the CPU the round starts on\n");
    std::printf(
        "| `run-filter .id`, JSON Lines | kestrum: median (fastest), CPU | jq: median (fastest), CPU | "
        "jq / kestrum (medians; fastest) | not slower? |\n|---|---|---|---|---|\n");
    const QByteArray& lines = recordLines();
    for (const qsizetype megabytes : {0, 1, 5, 20, 100}) {
        // One record, or whole records up to the size (the 25 MB of records again past their end).
        QByteArray text;
        if (megabytes == 0) {
            text = lines.first(lines.indexOf('\n') + 1);
        } else {
            const qsizetype size = megabytes * 1'000'000;
            while (text.size() + lines.size() <= size)
                text += lines;
            text += lines.first(lines.lastIndexOf('\n', size - text.size()) + 1);
        }
        const QString file = benchFolder() + QStringLiteral("/lines-%1.json").arg(megabytes);
        writePrivateFile(file, text);
        const int trials = megabytes >= 100 ? 5 : megabytes >= 20 ? 7 : 15;
        const Comparison c = compareWithJQ(QStringLiteral(".id"), file, trials, true);
        QFile::remove(file);
        if (!c.ok)
            return;
        std::printf("| %s | %.1f ms (%.1f), %.1f ms | %.1f ms (%.1f), %.1f ms | %.2fx; %.2fx | %s |\n",
                    megabytes == 0 ? "one record" : qPrintable(QStringLiteral("%1 MB").arg(megabytes)),
                    c.oursMs, c.oursFastestMs, c.oursCPU, c.jqMs, c.jqFastestMs, c.jqCPU, c.jqMs / c.oursMs,
                    c.jqFastestMs / c.oursFastestMs, verdict(c.oursMs <= c.jqMs));
    }
}

// Bytes the heap holds now, and the process's resident memory, in MB.
double heapMB() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1e6;
}

double residentMB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

// Runaways stopped by a 64 MB budget on the window's cached documents of the records, one on
// each of five input versions (as when the input is edited between them): the heap and the
// resident memory before and after, once the last version's documents are freed too (a stop
// leaves nothing behind), and the time of a stopped run; then how long mending the documents'
// reference counts after a stop takes on its own (the median of five).
void stoppedRunsOnCachedDocuments() {
    RunMemory::setBudget(qint64(64) << 20);
    auto cache = std::make_shared<LibJQDocumentCache>();
    const double heapBefore = heapMB();
    const double residentBefore = residentMB();
    std::vector<double> runMs;
    bool allStopped = true;
    const quint64 versions = 5;
    for (quint64 version = 1; version <= versions; ++version) {
        LibJQEngine::run(QStringLiteral("length"), JQInput::utf8Text(records()), JQOptions{}, cache, version);
        QElapsedTimer clock;
        clock.start();
        const JQOutcome outcome = LibJQEngine::run(QStringLiteral("[repeat(.)]"),
                                                   JQInput::utf8Text(records()), JQOptions{}, cache, version);
        runMs.push_back(clock.nsecsElapsed() / 1e6);
        allStopped = allStopped && outcome.text == RunMemory::overBudgetMessage();
    }
    cache->invalidate();
    LibJQDocumentCache::waitForBackgroundFrees();
    std::printf(
        "%llu runs of `[repeat(.)]` stopped by a 64 MB budget, each on a new version of the cached %.0f MB "
        "records%s: heap %.1f -> %.1f MB, resident %.1f -> %.1f MB, %.0f ms a stopped run (median)\n",
        static_cast<unsigned long long>(versions), records().size() / 1e6,
        allStopped ? "" : " (NOT ALL STOPPED)", heapBefore, heapMB(), residentBefore, residentMB(),
        median(runMs));
    RunMemory::setBudget(0);
    LibJQEngine::run(QStringLiteral("length"), JQInput::utf8Text(records()), JQOptions{}, cache,
                     versions + 1);
    std::optional<std::vector<JV>> documents = cache->take(versions + 1);
    if (!documents)
        return;
    std::vector<double> walkMs;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        restoreReferenceCounts(*documents);
        walkMs.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf(
        "mending the reference counts of the cached %.0f MB records after a stop: %.0f ms (median of 5)\n",
        records().size() / 1e6, median(walkMs));
    cache->store(versions + 1, std::move(*documents));
}

// The process's resident memory now and at its peak since the last resetResidentPeak(), in MB.
double residentMB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return -1;
}

void resetResidentPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// An input of very small values (`[1,1,…]`, 25 million numbers in 50 MB) run with `.` on the
// window's road (the document cache), once with the budget of this machine and once with the
// budget of an 8 GB machine: the resident peak and what the runs held by the count. Before the
// values counted against the budget, every budget gave the first row's peak.
void smallValuesAtTheLimit() {
    const qint64 count = 25'000'000;
    QByteArray text;
    text.reserve(2 * count + kSimdjsonPadding);
    text.append('[');
    for (qint64 i = 1; i < count; ++i)
        text.append("1,", 2);
    text.append("1]", 2);
    const qint64 defaultBudget = RunMemory::budget();
    for (const qint64 budget : {defaultBudget, qint64(2) << 30}) {
        RunMemory::setBudget(budget);
        malloc_trim(0);
        const double before = residentMB("VmRSS:");
        resetResidentPeak();
        RunMemory::resetPeakBytesInUse();
        QElapsedTimer clock;
        clock.start();
        auto cache = std::make_shared<LibJQDocumentCache>();
        const JQOutcome outcome =
            LibJQEngine::run(QStringLiteral("."), JQInput::utf8Text(text), JQOptions{}, cache, 1);
        const double ms = clock.nsecsElapsed() / 1e6;
        const double peak = residentMB("VmHWM:");
        const qsizetype outputMB = outcome.text.size() * 2 >> 20;
        cache.reset();
        LibJQDocumentCache::waitForBackgroundFrees();
        std::printf(
            "`.` on [1,1,…] (%.0f MB), cached, budget %lld MB: %s after %.0f ms; resident %.0f MB before, "
            "peak %.0f MB (+%.0f MB, %.0f bytes a byte; output text %lld MB), counted peak %lld MB, "
            "%.0f MB resident after the cache went\n",
            text.size() / 1e6, static_cast<long long>(budget >> 20),
            outcome.isSuccess() ? "output" : qPrintable(outcome.text.left(120)), ms, before, peak,
            peak - before, (peak - before) * 1048576 / double(text.size()), static_cast<long long>(outputMB),
            static_cast<long long>(RunMemory::peakBytesInUse() >> 20), residentMB("VmRSS:"));
    }
    RunMemory::setBudget(0);
}

// Runs stopped by a 64 MB budget (`[repeat(.)]` on the cached records, as typing would start
// them): the resident memory before and after each, so that what a stop gives back shows.
void stoppedRunsGiveBackTheirPages() {
    RunMemory::setBudget(qint64(64) << 20);
    // 6 MB of records, whose values the budget holds.
    QByteArray text("[");
    for (int i = 0; i < 60'000; ++i)
        text += QByteArray(i ? "," : "") + "{\"id\":" + QByteArray::number(i) +
                ",\"name\":\"someone\",\"tags\":[\"a\",\"b\"],\"address\":{\"city\":\"Lisbon\",\"zip\":"
                "\"1000\"}}";
    text += "]";
    auto cache = std::make_shared<LibJQDocumentCache>();
    LibJQEngine::run(QStringLiteral("length"), JQInput::utf8Text(text), JQOptions{}, cache, 1);
    malloc_trim(0);
    std::printf("resident after a run on %.1f MB of cached records: %.0f MB; after each of 8 runs of "
                "`[repeat(.)]` stopped by a 64 MB budget:",
                text.size() / 1e6, residentMB("VmRSS:"));
    for (int i = 0; i < 8; ++i) {
        const JQOutcome outcome =
            LibJQEngine::run(QStringLiteral("[repeat(.)]"), JQInput::utf8Text(text), JQOptions{}, cache, 1);
        std::printf(" %.0f%s", residentMB("VmRSS:"), outcome.isError() ? "" : " (not stopped)");
    }
    std::printf(" MB\n");
    cache.reset();
    LibJQDocumentCache::waitForBackgroundFrees();
    RunMemory::setBudget(0);
}

} // namespace

int main(int argc, char** argv) {
    // As the program's own main() does.
    keepFreedMemoryForReuse();
    // KESTRUM_BENCH_ROWS=memory: only the rows of an input's memory.
    if (qEnvironmentVariable("KESTRUM_BENCH_ROWS") == QLatin1String("memory")) {
        stoppedRunsGiveBackTheirPages();
        smallValuesAtTheLimit();
        return 0;
    }
    // KESTRUM_BENCH_ROWS=lines: only `run-filter` on JSON Lines of several sizes beside jq.
    if (qEnvironmentVariable("KESTRUM_BENCH_ROWS") == QLatin1String("lines")) {
        jsonLinesAgainstJQ();
        return 0;
    }
    // KESTRUM_BENCH_ROWS=window: only the window's first run on JSON Lines, in process, beside
    // the jq command on the same file.
    if (qEnvironmentVariable("KESTRUM_BENCH_ROWS") == QLatin1String("window")) {
        const double windowMs = windowFirstRunMs(9);
        std::printf("window's first run, %.0f MB JSON Lines: %.0f ms (median of 9)\n",
                    recordLines().size() / 1e6, windowMs);
        if (QFile::exists(benchJQ())) {
            const Comparison lines = compareWithJQ(QStringLiteral(".id"), recordLinesFile(), 7);
            std::printf("jq command: %.0f ms (median of 7), %.1fx\n", lines.jqMs, lines.jqMs / windowMs);
        }
        QFile::remove(recordLinesFile());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    std::printf("input: %.1f MB, %s\n", records().size() / 1e6, qPrintable(recordsFile()));
    // One untimed run first, so the allocator's first growth is not charged to one benchmark.
    LibJQEngine::run(QStringLiteral("length"), JQInput::utf8Text(records()), JQOptions{});
    LibJQDocumentCache::waitForBackgroundFrees();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int i = 0; i < kFilterCount; ++i) {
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
    jsonLinesAgainstJQ();
    secondFilterWhileParsing();
    cancelRunaways();
    stoppedRunsOnCachedDocuments();
    QFile::remove(recordsFile());
    QFile::remove(recordLinesFile());
    benchmark::Shutdown();
    return 0;
}
