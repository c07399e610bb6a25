// What a project Save costs the main thread for a document window of the real application with
// a 16 MB input (a file opened as a user opens one, in-process engine): the main thread's CPU
// time from the command until the save has ended (its wait for the pool asleep), and the wall
// time until the package's document is replaced. First the write as one call on the main
// thread (building, encoding and writing the document there, as Save once did), then Save as the
// command runs it now, each after one key in the filter. Runs headless (offscreen platform).
#include "Kestrum/App/AppDelegate.h"
#include "Kestrum/App/DocumentWindow.h"
#include "Kestrum/App/KestrumApp.h"
#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Model/WindowModel.h"
#include "bench/GuiBenchSupport.h"

#include <QElapsedTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

struct SaveFigures {
    double mainCpuMs = 0;
    double wallMs = 0;
};

} // namespace

int main(int argc, char** argv) {
    guibench::OffscreenApp offscreen(argc, argv);
    KestrumApp app;
    app.delegate().windowManager().setLastWindowClosingHandler([] { return true; });

    const QByteArray text = guibench::records(16'000'000);
    DocumentWindow* window = guibench::openFileWindow(app, offscreen.home.path() + "/records.json", text);
    if (!window)
        return 1;
    WindowModel& model = window->model();
    const auto settled = [&] {
        return model.jsonInputByteCount() == text.size() && !model.outputText().isEmpty() &&
               !model.isRunning();
    };
    model.setFilterText(QStringLiteral(".[1]"));
    if (guibench::waitMs(settled, 120'000) < 0) {
        std::fprintf(stderr, "the first run did not finish\n");
        return 1;
    }
    const QUrl package = QUrl::fromLocalFile(offscreen.home.path() + "/Big.Kestrum");
    QString digest;
    if (ProjectDocument::writeProject(model, package, ProjectPackage::Existing::otherFilesKept, &digest))
        return 1;
    model.setProjectURL(package);
    model.setProjectDocumentDigest(digest);
    guibench::spin(1000);

    QString filter = QStringLiteral(".[1]");
    const auto oneKey = [&](int key) {
        filter = key % 2 == 0 ? filter + QStringLiteral("|.id") : filter.chopped(4);
        model.setFilterText(filter);
        model.markProjectDirty();
        guibench::waitMs(settled, 60'000);
        guibench::spin(300);
    };
    constexpr int kSaves = 7;

    std::vector<double> oldMain, oldWall;
    for (int key = 0; key < kSaves; ++key) {
        oneKey(key);
        QElapsedTimer wall;
        wall.start();
        const double mainStart = guibench::threadCpuMs();
        if (ProjectDocument::writeProject(model, package, ProjectPackage::Existing::otherFilesKept, &digest))
            return 1;
        oldMain.push_back(guibench::threadCpuMs() - mainStart);
        oldWall.push_back(wall.nsecsElapsed() / 1e6);
        model.setProjectDocumentDigest(digest);
    }

    std::vector<double> main, wall;
    for (int key = 0; key < kSaves; ++key) {
        oneKey(key);
        std::optional<bool> saved;
        QElapsedTimer clock;
        clock.start();
        const double mainStart = guibench::threadCpuMs();
        ProjectDocument::saveWindowProject(model, [&saved](bool written) { saved = written; });
        // Sleeping until the save reports, so that the main thread's time is its own work.
        while (!saved)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!*saved)
            return 1;
        main.push_back(guibench::threadCpuMs() - mainStart);
        wall.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("project save of one window, %.1f MB input (a file opened), medians of %d saves:\n",
                model.jsonInputByteCount() / 1e6, kSaves);
    std::printf(
        "  written in one call on the main thread: main-thread CPU %.1f ms (%.1f–%.1f), written after "
        "%.0f ms\n",
        guibench::median(oldMain), *std::min_element(oldMain.begin(), oldMain.end()),
        *std::max_element(oldMain.begin(), oldMain.end()), guibench::median(oldWall));
    std::printf("  Save (built and written on the pool): main-thread CPU %.2f ms (%.2f–%.2f), written after "
                "%.0f ms\n",
                guibench::median(main), *std::min_element(main.begin(), main.end()),
                *std::max_element(main.begin(), main.end()), guibench::median(wall));
    window->close();
    return 0;
}
