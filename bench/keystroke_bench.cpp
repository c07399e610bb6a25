// A document window on a 20 MB input, in-process engine, cached documents: the time from a
// filter edit to its output shown in the output pane (debounce left out), and from a keystroke
// in the middle of the input to the input pane repainted. One record per line, the normal
// case, then the same records minified on one line. Runs headless (offscreen platform).
#include "Kestrum/Editing/HighlightingOutputView.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Window/ContentView.h"
#include "Kestrum/Window/RunRoad.h"
#include "bench/GuiBenchSupport.h"

#include <Qsci/qsciscintilla.h>

#include "Groundwork/DelayScheduler.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using guibench::spin;

namespace {

// Whether `done` held within `timeoutMs`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    return guibench::waitMs(done, timeoutMs) >= 0;
}

QString records(qsizetype bytes, bool oneLine) {
    const QString separator = oneLine ? QStringLiteral(",") : QStringLiteral(",\n");
    QString out = QStringLiteral("[");
    for (int i = 0; out.size() < bytes; ++i)
        out += QStringLiteral(R"({"id":%1,"name":"user %1","active":%2,"tags":["a","b"],"note":"%3"})")
                   .arg(i)
                   .arg(i % 2 ? "true" : "false")
                   .arg(QString(60, QChar(u'a' + i % 26))) +
               separator;
    out.chop(separator.size());
    out += oneLine ? QStringLiteral("]") : QStringLiteral("\n]\n");
    return out;
}

// The debounce is left out of the figure: edits run on the next turn of the event loop.
class NoDelay final : public DelayScheduler {
public:
    explicit NoDelay(QObject* context) : m_timers(context) {}
    Cancel schedule(int, std::function<void()> work) override {
        return m_timers.schedule(0, std::move(work));
    }

private:
    TimerDelayScheduler m_timers;
};

// 20 keys typed at the caret, 30 ms apart.
void typeInput(QsciScintilla* input, const char* runs, bool oneLine) {
    std::vector<double> samples;
    // Each key split into its parts as in the pane benchmark: the editor taking the key, the
    // queued work of the key (write-back, run start, checks), the repaint.
    double keyIn = 0, queued = 0, paint = 0;
    guibench::profileSection(true);
    for (int i = 0; i < 20; ++i) {
        const guibench::KeyTiming timing = guibench::timeKey(input);
        samples.push_back(timing.total());
        keyIn += timing.editor;
        queued += timing.queued;
        paint += timing.repaint;
        spin(30);
    }
    guibench::profileSection(false);
    double total = 0;
    for (double sample : samples)
        total += sample;
    std::sort(samples.begin(), samples.end());
    std::printf("  input keystroke to repaint, %s: mean %.1f ms, worst %.1f ms (%zu keys); target %s\n", runs,
                total / samples.size(), samples.back(), samples.size(),
                oneLine ? "<= 50 ms per key" : "<= 16 ms mean, <= 30 ms worst");
    std::printf("    per key: editor %.1f ms, queued work %.1f ms, repaint %.1f ms\n", keyIn / samples.size(),
                queued / samples.size(), paint / samples.size());
}

int runCase(AppSettings& settings, bool oneLine) {
    WindowModel model;
    model.setJsonInput(records(20'000'000, oneLine));
    model.setFilterText(QStringLiteral(".[0]"));
    QElapsedTimer built;
    built.start();
    const double openCpuStart = guibench::threadCpuMs();
    ContentView view(model, settings);
    guibench::applyEditorOptions(view.inputEditor()->textView());
    guibench::applyEditorOptions(view.outputView()->textView());
    view.resize(1100, 680);
    view.show();

    const qint64 buildMs = built.elapsed();
    NoDelay noDelay(&view);
    view.runRoad().setScheduler(&noDelay);
    QElapsedTimer first;
    first.start();
    if (!waitUntil([&] { return !model.outputText().isEmpty() && !model.isRunning(); }, 60000)) {
        std::fprintf(stderr, "the first run did not finish\n");
        return 1;
    }
    std::printf("\n%s: input %.1f MB; window open with the first output after %lld ms%s\n",
                oneLine ? "minified on one line" : "one record per line", model.jsonInputByteCount() / 1e6,
                static_cast<long long>(first.elapsed()), oneLine ? " (target <= 1500 ms)" : "");
    std::printf("  building the window before that: %lld ms; main-thread CPU from building to the first "
                "output: %.0f ms\n",
                static_cast<long long>(buildMs), guibench::threadCpuMs() - openCpuStart);
    // KESTRUM_BENCH_OPEN_ONLY stops here, for profiling the window's opening alone.
    if (qEnvironmentVariableIsSet("KESTRUM_BENCH_OPEN_ONLY"))
        return 0;

    std::vector<double> samples;
    for (int i = 1; i <= 20; ++i) {
        const QString filter = QStringLiteral(".[%1]").arg(i);
        QElapsedTimer timer;
        timer.start();
        model.setFilterText(filter);
        const QString expectedStart = QStringLiteral("{\n  \"id\": %1,").arg(i);
        if (!waitUntil([&] { return view.outputView()->textView()->text().startsWith(expectedStart); },
                       10000)) {
            std::fprintf(stderr, "no output for %s\n", qPrintable(filter));
            return 1;
        }
        samples.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    std::printf(
        "  filter keystroke to output shown, debounce left out: median %.1f ms, worst %.1f ms (%zu edits)\n",
        samples[samples.size() / 2], samples.back(), samples.size());

    // Typing in the middle of the input: each key measured to the input pane repainted, with
    // the write-back to the model on the way. First with the window's own delay before a run
    // (a burst of keys starts one run after the last), then with a run started at every key
    // (each key then also takes the run's snapshot of the input; the runs go on in the
    // background).
    QsciScintilla* input = view.inputEditor()->textView();
    input->setFocus();
    input->SendScintilla(QsciScintilla::SCI_GOTOPOS, input->SendScintilla(QsciScintilla::SCI_GETLENGTH) / 2);
    input->viewport()->repaint();
    TimerDelayScheduler ownDelay(&view);
    view.runRoad().setScheduler(&ownDelay);
    typeInput(input, "the window's run delay", oneLine);
    waitUntil([&] { return !model.isRunning() && !view.inputEditor()->scheduler().isBusy(); }, 60000);
    view.runRoad().setScheduler(&noDelay);
    typeInput(input, "a run started at every key", oneLine);
    waitUntil([&] { return !model.isRunning() && !view.inputEditor()->scheduler().isBusy(); }, 60000);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    guibench::OffscreenApp app(argc, argv);
    AppSettings settings(
        std::make_unique<QSettings>(app.home.path() + "/prefs.json", PreferenceStore::jsonFormat()));
    if (guibench::caseSelected("one record per line"))
        if (const int failed = runCase(settings, false))
            return failed;
    return guibench::caseSelected("minified on one line") ? runCase(settings, true) : 0;
}
