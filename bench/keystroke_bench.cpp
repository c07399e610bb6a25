// A document window of the real application (its menus, validity badge and palettes, opened
// on a file the way a user opens one) on a 20 MB input, in-process engine, cached documents:
// the time from a filter edit to its output shown in the output pane (debounce left out), and
// what a keystroke in the middle of the input costs the main thread: the key to the input pane
// repainted, and the main thread's CPU time from one key to the next, which holds everything
// the key set off there (write-back, menus, badge, the run started, its output landing, the
// validity check and schema tree landing in the palette). Pretty-printed records, the normal
// case, then the same records minified on one line; for both, what a filter key costs the main
// thread with the window's own run delay, keys apart as a user types them. Then what a session
// save of that window costs the main thread. Last, the filter field holding the longest filter it
// takes and refusing a pasted 10 MB. Runs headless (offscreen platform), with a system font of 14
// points (see main).
#include "Kestrum/App/AppDelegate.h"
#include "Kestrum/App/DocumentWindow.h"
#include "Kestrum/App/KestrumApp.h"
#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Editing/FilterTextField.h"
#include "Kestrum/Editing/HighlightingOutputView.h"
#include "Kestrum/Editing/HighlightingTextEditor.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/FloatingPalette.h"
#include "Kestrum/Window/ContentView.h"
#include "Kestrum/Window/FilterBar.h"
#include "Kestrum/Window/RunRoad.h"
#include "bench/GuiBenchSupport.h"

#include <Qsci/qsciscintilla.h>

#include "Groundwork/DelayScheduler.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Whether `done` held within `timeoutMs`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    return guibench::waitMs(done, timeoutMs) >= 0;
}

// Records pretty-printed as jq prints them (two spaces), or minified on one line, up to
// `bytes` of UTF-8.
QByteArray records(qsizetype bytes, bool oneLine) {
    QByteArray out = oneLine ? "[" : "[\n";
    const QByteArray separator = oneLine ? "," : ",\n";
    for (int i = 0;; ++i) {
        const QByteArray id = QByteArray::number(i);
        const QByteArray note(60, char('a' + i % 26));
        const QByteArray active = i % 2 ? "true" : "false";
        const QByteArray record =
            oneLine ? R"({"id":)" + id + R"(,"name":"user )" + id + R"(","active":)" + active +
                          R"(,"tags":["a","b"],"note":")" + note + R"("})"
                    : "  {\n    \"id\": " + id + ",\n    \"name\": \"user " + id +
                          "\",\n    \"active\": " + active +
                          ",\n    \"tags\": [\n      \"a\",\n      \"b\"\n    ],\n    \"note\": \"" + note +
                          "\"\n  }";
        const QByteArray end = oneLine ? "]" : "\n]\n";
        if (out.size() + record.size() + separator.size() + end.size() > bytes) {
            out.chop(separator.size());
            out += end;
            return out;
        }
        out += record + separator;
    }
}

// Runs the event loop for `ms` milliseconds, asleep while nothing happens (a busy loop would
// count as main-thread time).
void idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the event loop until `done` holds, asleep between looks (a busy loop would count as
// main-thread time); whether it held within `timeoutMs`.
bool idleUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        idle(10);
    }
    return true;
}

// Filter keys `gapMs` apart with the window's own delay before each run, as a user types them:
// the main thread's CPU time from each key until the next, all its run set off included (the Stop
// button coming and going, the output landing, the repaints).
bool timeFilterKeys(WindowModel& model, ContentView& view, int gapMs) {
    std::vector<double> cpu;
    for (int i = 1; i <= 5; ++i) {
        const double cpuStart = guibench::threadCpuMs();
        // A filter that writes every record out, so its run lasts long enough (a few hundred
        // milliseconds) for the window to lay out and paint while it goes, as under X.
        model.setFilterText(QStringLiteral("[.[] | tojson][%1] | fromjson | .id").arg(i + 100));
        if (!idleUntil([&] { return model.outputText() == QString::number(i + 100) && !model.isRunning(); },
                       60000)) {
            std::fprintf(stderr, "no output for filter key %d\n", i);
            return false;
        }
        idle(gapMs);
        cpu.push_back(guibench::threadCpuMs() - cpuStart);
    }
    const FilterBar* bar = view.filterBar();
    std::printf(
        "  filter key, the window's run delay, keys %d ms apart (Stop button %d px, history button %d px, "
        "bar %d px): main-thread CPU from key to key median %.0f ms, worst %.0f ms (%zu keys); target "
        "within 2x of the pretty-printed input's\n",
        gapMs, bar->stopButton()->sizeHint().height(), bar->historyButton()->sizeHint().height(),
        bar->height(), median(cpu), *std::max_element(cpu.begin(), cpu.end()), cpu.size());
    return true;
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

// 20 keys typed at the caret, `gapMs` apart.
void typeInput(QsciScintilla* input, const char* runs, bool oneLine, int gapMs) {
    std::vector<double> samples;
    std::vector<double> cpu;
    // Each key split into its parts as in the pane benchmark: the editor taking the key, the
    // queued work of the key (write-back, run start, checks), the repaint.
    double keyIn = 0, queued = 0, paint = 0;
    guibench::profileSection("keys", true);
    for (int i = 0; i < 20; ++i) {
        const double cpuStart = guibench::threadCpuMs();
        const guibench::KeyTiming timing = guibench::timeKey(input);
        samples.push_back(timing.total());
        keyIn += timing.editor;
        queued += timing.queued;
        paint += timing.repaint;
        idle(gapMs);
        cpu.push_back(guibench::threadCpuMs() - cpuStart);
    }
    guibench::profileSection("keys", false);
    const auto summary = [](std::vector<double> values) {
        double total = 0;
        for (double value : values)
            total += value;
        std::sort(values.begin(), values.end());
        return std::pair{total / values.size(), values.back()};
    };
    const char* target = oneLine ? "<= 50 ms per key" : "<= 16 ms mean, <= 30 ms worst";
    const auto [mean, worst] = summary(samples);
    std::printf("  input keystroke to repaint, %s: mean %.1f ms, worst %.1f ms (%zu keys); target %s\n", runs,
                mean, worst, samples.size(), target);
    std::printf("    per key: editor %.1f ms, queued work %.1f ms, repaint %.1f ms\n", keyIn / samples.size(),
                queued / samples.size(), paint / samples.size());
    const auto [cpuMean, cpuWorst] = summary(cpu);
    std::printf("  main-thread CPU from key to key, %s (%d ms apart, all it set off included): mean %.1f ms, "
                "worst %.1f ms; target %s\n",
                runs, gapMs, cpuMean, cpuWorst, target);
}

// A session save with this window's input as it is 2 s after a key: the pane's text, handed
// over unread, that the run has read on its own thread. The save written on the main thread
// (as at quit) and the save after edits (states taken on the main thread, written on a pool),
// in interleaved rounds: the main thread's CPU time until the call returns and until its
// sessionSaved, and the wall time until then.
void timeSessionSaves(QsciScintilla* input, WindowModel& model, ContentView& view) {
    SessionManager& sessions = SessionManager::shared();
    int saved = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&sessions, &SessionManager::sessionSaved, [&saved](bool) { ++saved; });
    struct Figures {
        std::vector<double> returnCpu, savedCpu, savedWall;
    } atOnce, inBackground;
    for (int round = 0; round < 5; ++round) {
        for (const bool background : {false, true}) {
            guibench::typeKey(input);
            idle(300);
            waitUntil([&] { return !model.isRunning() && !view.inputEditor()->scheduler().isBusy(); }, 60000);
            idle(200);
            if (!model.isJsonInputUnread())
                std::fprintf(stderr, "  (the input was already read on the main thread)\n");
            Figures& figures = background ? inBackground : atOnce;
            saved = 0;
            QElapsedTimer wall;
            wall.start();
            const double cpuStart = guibench::threadCpuMs();
            if (background)
                sessions.saveSessionInBackground();
            else
                sessions.saveSession();
            figures.returnCpu.push_back(guibench::threadCpuMs() - cpuStart);
            while (saved == 0)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            figures.savedCpu.push_back(guibench::threadCpuMs() - cpuStart);
            figures.savedWall.push_back(wall.nsecsElapsed() / 1e6);
        }
    }
    QObject::disconnect(counting);
    const auto print = [](const char* what, const Figures& figures) {
        std::printf("    %s: main-thread CPU until the call returns %.1f ms, until sessionSaved %.1f ms; "
                    "written after %.0f ms (medians of %zu)\n",
                    what, median(figures.returnCpu), median(figures.savedCpu), median(figures.savedWall),
                    figures.savedWall.size());
    };
    std::printf("  session save of this window (%.1f MB input, session file %lld bytes):\n",
                model.jsonInputByteCount() / 1e6,
                static_cast<long long>(QFileInfo(SessionManager::sessionFilePath()).size()));
    print("written on the main thread (the save at quit)", atOnce);
    print("after edits, written on a pool", inBackground);
}

int runCase(KestrumApp& app, const QString& folder, bool oneLine) {
    // Just under the size where the window turns off highlighting and the validity check, so
    // that everything a key sets off runs.
    const QByteArray text = records(19'900'000, oneLine);
    const QString path = folder + (oneLine ? "/minified.json" : "/pretty.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return 1;
    }
    file.close();

    QElapsedTimer built;
    built.start();
    const double openCpuStart = guibench::threadCpuMs();
    DocumentWindow* window = app.delegate().windowManager().openWindow(
        std::nullopt, WindowManager::ReadFile{QUrl::fromLocalFile(path), WindowModel::readInputFile(path)});
    ContentView& view = window->contentView();
    WindowModel& model = window->model();
    guibench::applyEditorOptions(view.inputEditor()->textView());
    guibench::applyEditorOptions(view.outputView()->textView());
    const qint64 buildMs = built.elapsed();
    model.setFilterText(QStringLiteral(".[0]"));
    // Kept for the life of the process: the window is let go of later than this function.
    auto& noDelay = *new NoDelay(&view);
    view.runRoad().setScheduler(&noDelay);
    QElapsedTimer first;
    first.start();
    if (!waitUntil(
            [&] {
                return model.jsonInputByteCount() == text.size() && !model.outputText().isEmpty() &&
                       !model.isRunning();
            },
            60000)) {
        std::fprintf(stderr, "the first run did not finish\n");
        return 1;
    }
    std::printf("\n%s: input %.1f MB; window open with the first output after %lld ms%s\n",
                oneLine ? "minified on one line" : "pretty-printed records", model.jsonInputByteCount() / 1e6,
                static_cast<long long>(first.elapsed()), oneLine ? " (target <= 1500 ms)" : "");
    std::printf("  building the window before that: %lld ms; main-thread CPU from building to the first "
                "output: %.0f ms\n",
                static_cast<long long>(buildMs), guibench::threadCpuMs() - openCpuStart);
    // KESTRUM_BENCH_OPEN_ONLY stops here, for profiling the window's opening alone.
    if (qEnvironmentVariableIsSet("KESTRUM_BENCH_OPEN_ONLY")) {
        window->close();
        return 0;
    }

    // The palettes the user may keep open follow the key window: the schema tree shows the
    // window's paths.
    window->activateWindow();
    waitUntil([&] { return QApplication::activeWindow() == window; }, 5000);
    for (FloatingPalette* palette : FloatingPalette::all())
        palette->setVisible(true);
    window->activateWindow();
    waitUntil([&] { return QApplication::activeWindow() == window; }, 5000);
    waitUntil([&] { return !model.pathIndex().isEmpty(); }, 30000);

    // Each run shows the Stop button and then hides it; the panes stay where they are.
    auto& windowDelay = *new TimerDelayScheduler(&view);
    view.runRoad().setScheduler(&windowDelay);
    if (!timeFilterKeys(model, view, 2000))
        return 1;
    view.runRoad().setScheduler(&noDelay);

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

    // The whole input as the output, landing after an error: the pane trades a short wrapped
    // error for tens of megabytes of output (and back), all on the main thread.
    std::vector<double> landings;
    for (int i = 0; i < 3; ++i) {
        model.setFilterText(QStringLiteral(".["));
        waitUntil([&] { return model.isError() && !model.isRunning(); }, 30000);
        idle(200);
        const double cpuStart = guibench::threadCpuMs();
        model.setFilterText(QStringLiteral("."));
        if (!waitUntil(
                [&] { return !model.isError() && !model.isRunning() && model.outputText().size() > 1000; },
                60000)) {
            std::fprintf(stderr, "no output for .\n");
            return 1;
        }
        idle(200);
        landings.push_back(guibench::threadCpuMs() - cpuStart);
    }
    std::sort(landings.begin(), landings.end());
    std::printf("  the whole input as output after an error (`.[` then `.`): main-thread CPU median %.0f ms, "
                "worst %.0f ms (%zu runs)\n",
                landings[landings.size() / 2], landings.back(), landings.size());

    // Typing in the middle of the input. First with the window's own delay before a run (a
    // burst of keys starts one run after the last), then with a run started at every key (the
    // runs go on in the background; each takes its own snapshot of the input).
    QsciScintilla* input = view.inputEditor()->textView();
    input->setFocus();
    input->SendScintilla(QsciScintilla::SCI_GOTOPOS, input->SendScintilla(QsciScintilla::SCI_GETLENGTH) / 2);
    input->viewport()->repaint();
    auto& ownDelay = *new TimerDelayScheduler(&view);
    view.runRoad().setScheduler(&ownDelay);
    typeInput(input, "the window's run delay", oneLine, 30);
    waitUntil([&] { return !model.isRunning() && !view.inputEditor()->scheduler().isBusy(); }, 60000);
    idle(1000);
    view.runRoad().setScheduler(&noDelay);
    typeInput(input, "a run started at every key", oneLine, 30);
    waitUntil([&] { return !model.isRunning() && !view.inputEditor()->scheduler().isBusy(); }, 60000);
    // On one line each key costs the editor most of a second; the save is the same either way.
    if (!oneLine)
        timeSessionSaves(input, model, view);
    for (FloatingPalette* palette : FloatingPalette::all())
        palette->setVisible(false);
    view.runRoad().setScheduler(&ownDelay);
    window->close();
    return 0;
}

// Pastes `text` over the whole text of the filter field; the main thread's CPU time for the paste.
double pasteOver(FilterTextField* field, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    field->selectAll();
    const double cpuStart = guibench::threadCpuMs();
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::sendEvent(field, &paste);
    return guibench::threadCpuMs() - cpuStart;
}

// The main thread's CPU time per second while the focused filter field keeps its text (its caret
// blinking), once what came before has settled.
double idleCpuPerSecond() {
    idle(500);
    const double cpuStart = guibench::threadCpuMs();
    idle(3000);
    return (guibench::threadCpuMs() - cpuStart) / 3;
}

// A long filter in the filter field of a window on a small input: what the field costs the main
// thread while it holds the longest filter it takes, per key typed into it, and when a text of
// 10 MB is pasted (refused whole).
int runLongFilterCase(KestrumApp& app, const QString& folder) {
    const QString path = folder + "/small.json";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(records(20'000, false)) <= 0)
        return 1;
    file.close();
    DocumentWindow* window = app.delegate().windowManager().openWindow(
        std::nullopt, WindowManager::ReadFile{QUrl::fromLocalFile(path), WindowModel::readInputFile(path)});
    ContentView& view = window->contentView();
    WindowModel& model = window->model();
    window->activateWindow();
    waitUntil([&] { return QApplication::activeWindow() == window && !model.outputText().isEmpty(); }, 10000);
    FilterTextField* field = view.filterField();
    field->setFocus();
    waitUntil([&] { return field->hasFocus(); }, 5000);
    std::printf("\nlong filter in the filter field (longest taken: %lld characters):\n",
                static_cast<long long>(WindowModel::kLongestFilter));
    pasteOver(field, QStringLiteral("."));
    std::printf("  idle, field focused, empty: main-thread CPU %.1f ms per second\n", idleCpuPerSecond());

    // `[1,1,…] | length`, 20 characters short of the longest, then keys typed at its end (each
    // key's run lands a one-line output, so the figure is the field's and not the output pane's).
    QString list = QStringLiteral("[1");
    while (list.size() < WindowModel::kLongestFilter - 32)
        list += QStringLiteral(",1");
    list += QStringLiteral("] | length");
    pasteOver(field, list);
    std::printf("  idle, field focused, %lld characters: main-thread CPU %.1f ms per second\n",
                static_cast<long long>(list.size()), idleCpuPerSecond());
    field->end(false);
    std::vector<double> keys;
    for (int i = 0; i < 20; ++i) {
        const double cpuStart = guibench::threadCpuMs();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(field, &press);
        idle(250);
        keys.push_back(guibench::threadCpuMs() - cpuStart);
    }
    std::printf(
        "  keys typed into it, 250 ms apart (each a run): main-thread CPU per key median %.1f ms, worst "
        "%.1f ms\n",
        median(keys), *std::max_element(keys.begin(), keys.end()));

    // 10 MB pasted over it: refused whole, the field keeps its text.
    QString huge = QStringLiteral("\"");
    huge += QString(10'000'000, QLatin1Char('x'));
    huge += QLatin1Char('"');
    const double pasteCpu = pasteOver(field, huge);
    const double idleCpu = idleCpuPerSecond();
    std::printf(
        "  10 MB string literal pasted: main-thread CPU %.0f ms for the paste, then %.1f ms per second "
        "(field holds %lld characters; status \"%s\")\n",
        pasteCpu, idleCpu, static_cast<long long>(field->text().size()),
        qPrintable(view.runRoad().statusText()));
    window->close();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    guibench::OffscreenApp offscreen(argc, argv);
    // Under X with its default fonts the Run and Stop buttons stand a pixel taller than the
    // filter bar's other items; offscreen they do not. A system font of 14 points puts them above
    // the others again, so the windows here meet what a run does to the bar under X.
    QFont systemFont = QApplication::font();
    systemFont.setPointSizeF(14);
    QApplication::setFont(systemFont);
    KestrumApp app;
    // Closing the last window must not end the run.
    app.delegate().windowManager().setLastWindowClosingHandler([] { return true; });
    if (guibench::caseSelected("pretty-printed records"))
        if (const int failed = runCase(app, offscreen.home.path(), false))
            return failed;
    if (guibench::caseSelected("minified on one line"))
        if (const int failed = runCase(app, offscreen.home.path(), true))
            return failed;
    return guibench::caseSelected("long filter") ? runLongFilterCase(app, offscreen.home.path()) : 0;
}
