// The pipeline debugger on a generated array of records of about 25 MB: the time from a run's
// start until its last stage's result is in, on each engine, against one run of the whole
// filter on a fresh input. The stages reuse the main run's parsed documents (in process) or
// its temporary file (subprocess), so a chain costs little more than its runs' filtering.
#include "Cinder/CLIEngine.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Window/RunRoad.h"
#include "bench/GuiBenchSupport.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using guibench::waitMs;

namespace {

// Five stages with small outputs, so the figures show parsing and filtering, not printing.
const QString kFilter = QStringLiteral("[.[] | .score] | add | floor | . * 2 | tostring");
constexpr int kRepeats = 3;

QByteArray records() {
    QByteArray out = "[";
    for (int i = 0; out.size() < 25'000'000; ++i) {
        if (i)
            out += ',';
        out += QStringLiteral(R"({"id":%1,"name":"user %1","active":%2,"score":%3,"tags":["a","b%4"],)"
                              R"("note":"%5"})")
                   .arg(i)
                   .arg(i % 3 ? "true" : "false")
                   .arg((i * 7919) % 1000 / 10.0)
                   .arg(i % 97)
                   .arg(QString(40, QChar(u'a' + i % 26)))
                   .toUtf8();
    }
    out += ']';
    return out;
}

bool chainDone(const WindowModel& model) {
    const QList<DebugStage>& stages = model.debugStages();
    return !stages.isEmpty() && stages.last().result.kind != StageResult::Kind::pending;
}

qint64 median(std::vector<qint64> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void runCase(const char* name, const QString& engine, const QByteArray& input, const QString& prefs) {
    AppSettings settings(std::make_unique<QSettings>(prefs, PreferenceStore::jsonFormat()), 8LL << 30);
    settings.setAutoRun(false);
    settings.setEngineChoiceRaw(engine);
    WindowModel model;
    // Set after a large input arrived, which clears it; later inputs of the same size keep it.
    model.setJsonInputUtf8(input);
    model.setHugeFileOverride(true);
    model.setFilterText(kFilter);
    RunRoad road(model, settings);
    std::vector<qint64> single, chain;
    for (int i = 0; i < kRepeats; ++i) {
        // Each measurement starts on a new input version: nothing parsed or written yet.
        model.setShowsDebugPane(false);
        model.setJsonInputUtf8(input);
        road.runFilter();
        single.push_back(waitMs([&] { return !model.isRunning(); }, 600'000));
        model.setJsonInputUtf8(input);
        model.setShowsDebugPane(true); // runs the filter, then its stages
        chain.push_back(waitMs([&] { return chainDone(model); }, 600'000));
        for (const DebugStage& stage : model.debugStages())
            if (stage.result.kind != StageResult::Kind::success)
                std::printf("  stage %s did not succeed\n", qPrintable(stage.stage.label));
    }
    std::printf("%s: one run %lld ms; run and its %lld stages %lld ms (%.1f× one run)\n", name,
                (long long)median(single), (long long)model.debugStages().size(), (long long)median(chain),
                double(median(chain)) / double(std::max<qint64>(1, median(single))));
    model.discardRunResources();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const QByteArray input = records();
    std::printf("input %lld bytes, filter %s, median of %d\n", (long long)input.size(), qPrintable(kFilter),
                kRepeats);
    const QString prefs = home.path() + QStringLiteral("/prefs.json");
    runCase("in process", QStringLiteral("libjq"), input, prefs);
    if (QFile::exists(CLIEngine::appleJQPath()))
        runCase("system jq", QStringLiteral("cli-apple"), input, prefs);
    return 0;
}
