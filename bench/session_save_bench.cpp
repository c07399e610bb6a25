// What a session save costs after one key in the filter of a document window of the real
// application on a 20 MB input (a file opened as a user opens one, in-process engine): the CPU
// time the save takes on the pool (the process's CPU time from the call to its sessionSaved,
// less the main thread's), the main thread's share, the wall time until it is written and the
// size of the file. First the save after the file landed, then saves each after one more key
// in the filter and its run's output. Runs headless (offscreen platform).
#include "Kestrum/App/AppDelegate.h"
#include "Kestrum/App/DocumentWindow.h"
#include "Kestrum/App/KestrumApp.h"
#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Window/ContentView.h"
#include "bench/GuiBenchSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct SaveFigures {
    double poolCpuMs = 0;
    double mainCpuMs = 0;
    double wallMs = 0;
};

SaveFigures timeSave() {
    SessionManager& sessions = SessionManager::shared();
    bool saved = false;
    const QMetaObject::Connection done =
        QObject::connect(&sessions, &SessionManager::sessionSaved, [&saved](bool) { saved = true; });
    QElapsedTimer wall;
    wall.start();
    const double processStart = processCpuMs();
    const double mainStart = guibench::threadCpuMs();
    sessions.saveSessionInBackground();
    // Sleeping until the save reports, so that the main thread's time is its own work.
    while (!saved)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double main = guibench::threadCpuMs() - mainStart;
    const SaveFigures figures{processCpuMs() - processStart - main, main, wall.nsecsElapsed() / 1e6};
    QObject::disconnect(done);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    guibench::OffscreenApp offscreen(argc, argv);
    KestrumApp app;
    app.delegate().windowManager().setLastWindowClosingHandler([] { return true; });

    const QByteArray text = guibench::records(19'500'000);
    DocumentWindow* window = guibench::openFileWindow(app, offscreen.home.path() + "/records.json", text);
    if (!window)
        return 1;
    WindowModel& model = window->model();
    const auto settled = [&] {
        return model.jsonInputByteCount() == text.size() && !model.outputText().isEmpty() &&
               !model.isRunning() && model.jsonValidity().kind != JSONValidity::Kind::unknown &&
               SessionManager::shared().hasSessionProvider(model.id()) &&
               !SessionManager::shared().isWriting();
    };
    model.setFilterText(QStringLiteral(".[1]"));
    if (guibench::waitMs(settled, 120'000) < 0) {
        std::fprintf(stderr, "the first run did not finish\n");
        return 1;
    }
    guibench::spin(1000);
    std::printf("session save of one window, %.1f MB input (a file opened), in-process engine:\n",
                model.jsonInputByteCount() / 1e6);
    const SaveFigures first = timeSave();
    std::printf("  the first save after the file landed: pool CPU %.0f ms, main-thread CPU %.1f ms, written "
                "after %.0f ms; file %lld bytes\n",
                first.poolCpuMs, first.mainCpuMs, first.wallMs,
                static_cast<long long>(QFileInfo(SessionManager::sessionFilePath()).size()));

    std::vector<double> pool, main, wall;
    QString filter = QStringLiteral(".[1]");
    for (int key = 0; key < 9; ++key) {
        // One more key: ".[1]" becomes ".[1]|.id", one character at a time, then back.
        filter = key < 4 ? filter + QStringLiteral("|.id").at(key) : filter.chopped(1);
        model.setFilterText(filter);
        guibench::spin(200);
        if (guibench::waitMs(settled, 60'000) < 0)
            return 1;
        guibench::spin(300);
        const SaveFigures figures = timeSave();
        pool.push_back(figures.poolCpuMs);
        main.push_back(figures.mainCpuMs);
        wall.push_back(figures.wallMs);
    }
    std::printf(
        "  a save after one key in the filter and its run's output: pool CPU median %.1f ms (%.1f–%.1f), "
        "main-thread CPU %.2f ms, written after %.1f ms (medians of %zu); file %lld bytes\n",
        guibench::median(pool), *std::min_element(pool.begin(), pool.end()),
        *std::max_element(pool.begin(), pool.end()), guibench::median(main), guibench::median(wall),
        pool.size(), static_cast<long long>(QFileInfo(SessionManager::sessionFilePath()).size()));
    window->close();
    return 0;
}
