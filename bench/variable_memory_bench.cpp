// What a large file variable costs a window's memory while its runs come and go: a document
// window of the real application (in-process engine, offscreen) with a small input and a raw
// file variable `big` of about 50 MB. The filter alternates between one that uses the variable
// (`$big | length`, then `$big | ascii_upcase | length`, which the run budget stops) and one that
// does not (`.a`), first a run at a time, then as fast as typing replaces runs. Printed: the time
// a run of the first takes, and the live heap (glibc's blocks in use, mapped ones included)
// against the start and in copies of the variable, while the runs go, once they have settled,
// and after the window has closed.
#include "Kestrum/App/AppDelegate.h"
#include "Kestrum/App/DocumentWindow.h"
#include "Kestrum/App/KestrumApp.h"
#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Model/WindowModel.h"
#include "bench/GuiBenchSupport.h"

#include <QFile>
#include <QPointer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

qint64 liveHeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

} // namespace

int main(int argc, char** argv) {
    // Runs that reach the budget are stopped: the stops are part of what is measured.
    if (qEnvironmentVariableIsEmpty("KESTRUM_RUN_MEMORY_MB"))
        qputenv("KESTRUM_RUN_MEMORY_MB", "1024");
    guibench::OffscreenApp offscreen(argc, argv);
    KestrumApp app;
    app.delegate().windowManager().setLastWindowClosingHandler([] { return true; });

    constexpr qint64 kVariableBytes = 50'500'000;
    QByteArray text;
    text.reserve(kVariableBytes);
    while (text.size() < kVariableBytes)
        text += "the quick brown fox jumps over the lazy dog 0123456789\n";
    text.truncate(kVariableBytes);
    const QString path = offscreen.home.path() + "/big.txt";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return 1;
    file.close();
    text = QByteArray();
    const double copy = double(kVariableBytes);

    QPointer<DocumentWindow> window = app.delegate().windowManager().openWindow();
    WindowModel& model = window->model();
    model.setJsonInput(QStringLiteral("{\"a\": 1}"));
    guibench::spin(500);
    malloc_trim(0);
    const qint64 start = liveHeapBytes();

    JQVariable big;
    big.name = QStringLiteral("big");
    big.kind = JQVariable::Kind::stringFile;
    big.value = path;
    model.setVariables({big});
    const auto settled = [&] { return !model.isRunning() && !model.outputText().isEmpty(); };
    const auto report = [&](const char* when, qint64 bytes) {
        std::printf("  %-52s %7.1f MB (%.2f copies of the variable)\n", when, (bytes - start) / 1e6,
                    (bytes - start) / copy);
    };
    std::printf("live heap over a window with a %.1f MB raw file variable (at start: %.1f MB), against the "
                "start:\n",
                copy / 1e6, start / 1e6);

    // glibc's count locks every arena: taken every 10 ms, it leaves the runs their pace.
    QElapsedTimer sampled;
    sampled.start();
    const auto sample = [&](qint64& most) {
        if (sampled.elapsed() >= 10) {
            most = std::max(most, liveHeapBytes());
            sampled.restart();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    // Each pair of filters: first a run at a time (each filter's run ends before the next is
    // set), then as typing replaces them: the filter changes every 200 ms (just past the delay
    // before a run starts), each change replacing the run under way.
    const auto alternate = [&](const QString& uses, const QString& other) {
        std::printf("%s and %s:\n", qPrintable(uses), qPrintable(other));
        qint64 most = 0;
        std::vector<double> runMs;
        for (int i = 0; i < 10; ++i) {
            model.setFilterText(i % 2 == 0 ? uses : other);
            guibench::waitMs([&] { return model.isRunning(); }, 2000);
            QElapsedTimer clock;
            clock.start();
            while (!settled())
                sample(most);
            if (i % 2 == 0)
                runMs.push_back(clock.nsecsElapsed() / 1e6);
        }
        guibench::spin(1000);
        std::printf("  a run of the first, from its start to its output: median %.0f ms of %zu\n",
                    guibench::median(runMs), runMs.size());
        report("most while runs went one at a time", most);
        report("after them", liveHeapBytes());
        most = 0;
        for (int i = 0; i < 40; ++i) {
            model.setFilterText(i % 2 == 0 ? uses : other);
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 200)
                sample(most);
        }
        guibench::waitMs(settled, 60'000);
        guibench::spin(2000);
        report("most while typing replaced runs", most);
        report("after them", liveHeapBytes());
    };
    alternate(QStringLiteral("$big | length"), QStringLiteral(".a"));
    // jq's ascii_upcase explodes the string into a number per byte, which the run budget stops.
    alternate(QStringLiteral("$big | ascii_upcase | length"), QStringLiteral(".a"));

    window->close();
    guibench::waitMs([&] { return window.isNull(); }, 10'000);
    guibench::spin(3000);
    malloc_trim(0);
    report("after the window closed", liveHeapBytes());
    return 0;
}
