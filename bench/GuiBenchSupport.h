#pragma once

// Shared pieces of the benchmarks that drive real windows on the offscreen platform.

#include "Kestrum/App/AppDelegate.h"
#include "Kestrum/App/KestrumApp.h"
#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Model/WindowModel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <Qsci/qsciscintilla.h>

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace guibench {

// Milliseconds until `condition` held, with the event loop running; -1 after `timeoutMs`.
inline qint64 waitMs(const std::function<bool()>& condition, int timeoutMs = 60'000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return clock.elapsed();
}

// Runs the event loop for `ms` milliseconds.
inline void spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    waitMs([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

// One "a" typed into `target`.
inline void typeKey(QWidget* target) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
}

// One key typed into a text pane, split into its parts: the editor taking the key, the work it
// queued (write-back, run start, checks), and the repaint.
struct KeyTiming {
    double editor = 0;
    double queued = 0;
    double repaint = 0;
    double total() const { return editor + queued + repaint; }
};

inline KeyTiming timeKey(QsciScintilla* view) {
    QElapsedTimer clock;
    clock.start();
    typeKey(view);
    const double typed = clock.nsecsElapsed() / 1e6;
    QCoreApplication::processEvents();
    const double written = clock.nsecsElapsed() / 1e6;
    view->viewport()->repaint();
    return {typed, written - typed, clock.nsecsElapsed() / 1e6 - written};
}

// CPU time of the calling thread in milliseconds: steadier than wall time on a loaded machine.
inline double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Whether the case named `name` is to run: all when KESTRUM_BENCH_CASE is unset, else only the
// ones whose names contain its value (for profiling one case).
inline bool caseSelected(const char* name) {
    const QByteArray only = qgetenv("KESTRUM_BENCH_CASE");
    return only.isEmpty() || QByteArray(name).contains(only);
}

// Editor messages from KESTRUM_BENCH_SCI ("message=value,..." in decimal) sent to `view`, for
// trying the editor's options without a rebuild.
inline void applyEditorOptions(QsciScintilla* view) {
    for (const QByteArray& item : qgetenv("KESTRUM_BENCH_SCI").split(',')) {
        const QList<QByteArray> parts = item.split('=');
        if (parts.size() == 2)
            view->SendScintilla(parts[0].toUInt(), parts[1].toLong());
    }
}

// Starts or stops a profiler's recording around the part of a benchmark named `section`: with
// KESTRUM_PERF_CONTROL naming the control pipe of `perf record --control=fifo:PIPE -D -1`,
// writes "enable" or "disable" to it, for every section or, with KESTRUM_PERF_SECTION set, for
// the sections whose names contain its value; otherwise does nothing.
inline void profileSection(const char* section, bool on) {
    const char* control = std::getenv("KESTRUM_PERF_CONTROL");
    if (!control || !*control)
        return;
    const QByteArray only = qgetenv("KESTRUM_PERF_SECTION");
    if (!only.isEmpty() && !QByteArray(section).contains(only))
        return;
    if (std::FILE* pipe = std::fopen(control, "w")) {
        std::fputs(on ? "enable\n" : "disable\n", pipe);
        std::fclose(pipe);
    }
}

// The application of a benchmark: offscreen, with a private settings and data folder so that
// every run starts alike (what a run saves, such as a scheme switch, goes there), and an
// unbuffered standard output so that each figure shows as soon as it is measured.
struct OffscreenApp {
    QTemporaryDir home;
    std::unique_ptr<QApplication> app;
    OffscreenApp(int& argc, char** argv) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
        app = std::make_unique<QApplication>(argc, argv);
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    }
};

// A pretty-printed array of records of `bytes` bytes or a little more, as the save benches read.
inline QByteArray records(qsizetype bytes) {
    QByteArray out = "[\n";
    for (int i = 0; out.size() < bytes; ++i) {
        const QByteArray id = QByteArray::number(i);
        out += "  {\n    \"id\": " + id + ",\n    \"name\": \"user " + id +
               "\",\n    \"active\": " + (i % 2 ? "true" : "false") + ",\n    \"note\": \"" +
               QByteArray(60, char('a' + i % 26)) + "\"\n  },\n";
    }
    out += "  null\n]\n";
    return out;
}

// Writes `text` to `path` and opens that file in a new document window of `app`, as a user opens
// one; nothing when the file could not be written.
inline DocumentWindow* openFileWindow(KestrumApp& app, const QString& path, const QByteArray& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return nullptr;
    file.close();
    return app.delegate().windowManager().openWindow(
        std::nullopt, WindowManager::ReadFile{QUrl::fromLocalFile(path), WindowModel::readInputFile(path)});
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace guibench
