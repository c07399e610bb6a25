// The two panes under the offscreen platform with a 5 ms heartbeat on the main thread that
// records the longest stall: install a 20 MB input and a 20 MB output, type quickly in the
// middle of the input, scroll to the middle, switch the colour scheme, change the font size
// (each through the panes' updateView, as a window does). Then the same on one minified line,
// the case that is slow in every text widget, and on one line of text in a script of thousands
// of characters (CJK), where every character measured anew is a call into the font engine.
#include "Kestrum/Editing/HighlightingOutputView.h"
#include "Kestrum/Editing/HighlightingTextEditor.h"
#include "Kestrum/Editing/MainSplitView.h"
#include "Kestrum/Language/JSONHighlighter.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/ColorSchemeStore.h"
#include "bench/GuiBenchSupport.h"

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <utility>

using guibench::spin;
using guibench::waitMs;

namespace {

constexpr qsizetype kSize = 19'900'000; // just under the highlighting limit

enum class Shape { pretty, oneLine, oneLineCJK };

// Six to twelve characters of the CJK Unified Ideographs block, picked by a fixed sequence.
QString ideographs(quint32& seed) {
    QString text;
    seed = seed * 1664525 + 1013904223;
    const int count = 6 + int(seed >> 29);
    for (int i = 0; i < count; ++i) {
        seed = seed * 1664525 + 1013904223;
        text += QChar(char16_t(0x4E00 + (seed >> 8) % 0x5200));
    }
    return text;
}

// About kSize bytes of UTF-8.
QString records(Shape shape) {
    const bool pretty = shape == Shape::pretty;
    QString out = pretty ? QStringLiteral("[\n") : QStringLiteral("[");
    quint32 seed = 1;
    qsizetype bytes = 1;
    for (int i = 0; bytes < kSize; ++i) {
        QString item = QString::fromLatin1(
                           pretty ? "  {\n    \"id\": %1,\n    \"name\": \"user %1\",\n    \"active\": %2,\n"
                                    "    \"tags\": [\"a\", \"b%3\"]\n  }"
                                  : "{\"id\":%1,\"name\":\"user %1\",\"active\":%2,\"tags\":[\"a\",\"b%3\"]}")
                           .arg(i)
                           .arg(i % 3 ? "true" : "false")
                           .arg(i % 97);
        if (shape == Shape::oneLineCJK)
            item = QStringLiteral("{\"id\":%1,\"text\":\"%2\"}").arg(i).arg(ideographs(seed));
        if (i)
            item.prepend(pretty ? QStringLiteral(",\n") : QStringLiteral(","));
        bytes += item.toUtf8().size();
        out += item;
    }
    out += pretty ? QStringLiteral("\n]\n") : QStringLiteral("]");
    return out;
}

// The longest gap between 5 ms ticks since the last reset.
struct Heartbeat {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    Heartbeat() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        clock.start();
        timer.start();
    }
    void reset() {
        QCoreApplication::processEvents();
        last = clock.elapsed();
        longest = 0;
    }
};

bool coloured(QsciScintilla* view) {
    return view->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, 1L) != 0 ||
           view->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, 3L) != 0;
}

void runCase(const char* name, Shape shape) {
    const bool pretty = shape == Shape::pretty;
    const QString text = records(shape);
    std::printf("\n%s: %.1f MB\n", name, text.toUtf8().size() / 1e6);
    // The host takes the pane's text unread, as the window model does.
    QByteArray input;
    std::function<QByteArray()> unread;
    auto* editorPane = new HighlightingTextEditor({[&] {
                                                       if (unread)
                                                           input = std::exchange(unread, nullptr)();
                                                       return input;
                                                   },
                                                   [&](const QByteArray& value) {
                                                       unread = nullptr;
                                                       input = value;
                                                   }},
                                                  {});
    editorPane->setUnreadAccess(
        {[&](qint64, std::function<QByteArray()> read, qint64) { unread = std::move(read); },
         [&] { return bool(unread); }});
    auto* outputPane = new HighlightingOutputView({});
    HighlightingTextEditor& editor = *editorPane;
    HighlightingOutputView& output = *outputPane;
    guibench::applyEditorOptions(editor.textView());
    guibench::applyEditorOptions(output.textView());
    MainSplitView split(0.5, editorPane, outputPane);
    split.resize(1100, 680);
    split.show();
    spin(50);
    Heartbeat heartbeat;

    // Install: the text shown (plain or coloured), then coloured.
    QElapsedTimer clock;
    clock.start();
    input = text.toUtf8();
    editor.updateView({});
    output.updateView({text, false, false, 0, 0});
    const qint64 requested = clock.elapsed();
    const qint64 inputShown = waitMs([&] { return paneBytes(editor.textView()).size() > 0; }) + requested;
    const qint64 outputShown = waitMs([&] { return paneBytes(output.textView()).size() > 100; }) + inputShown;
    heartbeat.reset();
    // A line too long for per-token colours stays in the plain style: done when the passes are.
    const qint64 bothColoured =
        waitMs([&] {
            return (!pretty || (coloured(editor.textView()) && coloured(output.textView()))) &&
                   !editor.scheduler().isBusy() && !output.scheduler().isBusy();
        }) +
        outputShown;
    std::printf("  install: input shown %lld ms, output shown %lld ms, both coloured %lld ms; "
                "longest stall after install %lld ms\n",
                (long long)inputShown, (long long)outputShown, (long long)bothColoured,
                (long long)heartbeat.longest);

    // Typing: 20 characters in the middle, each measured from key press to a repaint.
    QsciScintilla* view = editor.textView();
    view->setFocus();
    const long middle = view->SendScintilla(QsciScintilla::SCI_GETLENGTH) / 2;
    view->SendScintilla(QsciScintilla::SCI_GOTOPOS, middle);
    view->viewport()->repaint();
    heartbeat.reset();
    // Each key split into its parts: the editor taking the key, the write-back to the input
    // (the queued work of the key), and the repaint.
    double slowestKey = 0, totalKeys = 0, keyIn = 0, writeBack = 0, paint = 0;
    const double keysCpuStart = guibench::threadCpuMs();
    // KESTRUM_BENCH_KEYS types fewer keys, for trying options on the slow cases.
    const int keys = qEnvironmentVariableIntValue("KESTRUM_BENCH_KEYS") > 0
                         ? qEnvironmentVariableIntValue("KESTRUM_BENCH_KEYS")
                         : 20;
    guibench::profileSection(true);
    for (int i = 0; i < keys; ++i) {
        const guibench::KeyTiming timing = guibench::timeKey(view);
        const double total = timing.total();
        keyIn += timing.editor;
        writeBack += timing.queued;
        paint += timing.repaint;
        slowestKey = std::max(slowestKey, total);
        totalKeys += total;
        spin(30);
    }
    guibench::profileSection(false);
    // The main thread's CPU time over the keys, the 30 ms pauses between them included.
    const double keysCpu = guibench::threadCpuMs() - keysCpuStart;
    std::printf("  per key (mean of %d): editor %.1f ms, write-back %.1f ms, repaint %.1f ms; "
                "main-thread CPU %.1f ms\n",
                keys, keyIn / keys, writeBack / keys, paint / keys, keysCpu / keys);
    const qint64 recoloured = waitMs([&] { return !editor.scheduler().isBusy(); });
    std::printf("  typing %d keys: slowest key to repaint %.1f ms, mean %.1f ms (target %s); recoloured %lld "
                "ms after the last key; longest stall %lld ms\n",
                keys, slowestKey, totalKeys / keys,
                pretty ? "<= 16 ms mean, <= 30 ms worst" : "<= 50 ms per key", (long long)recoloured,
                (long long)heartbeat.longest);

    // Scroll to the middle.
    heartbeat.reset();
    clock.restart();
    const long lines = view->SendScintilla(QsciScintilla::SCI_GETLINECOUNT);
    view->SendScintilla(QsciScintilla::SCI_SETFIRSTVISIBLELINE, lines / 2);
    output.textView()->SendScintilla(QsciScintilla::SCI_SETFIRSTVISIBLELINE, lines / 2);
    view->viewport()->repaint();
    output.textView()->viewport()->repaint();
    const qint64 scrolled = clock.elapsed();
    spin(50);
    std::printf("  scroll to the middle and repaint: %lld ms; longest stall %lld ms\n", (long long)scrolled,
                (long long)heartbeat.longest);

    // Switch the colour scheme.
    heartbeat.reset();
    clock.restart();
    const double switchCpuStart = guibench::threadCpuMs();
    ColorSchemeStore& schemes = ColorSchemeStore::shared();
    schemes.setSingleName(schemes.singleName() == QLatin1String("Kestrum Slate")
                              ? QStringLiteral("Kestrum Light")
                              : QStringLiteral("Kestrum Slate"));
    editor.updateView({false, schemes.generation(), 0});
    output.updateView({text, false, false, schemes.generation(), 0});
    view->viewport()->repaint();
    output.textView()->viewport()->repaint();
    const qint64 switched = clock.elapsed();
    const double switchCpu = guibench::threadCpuMs() - switchCpuStart;
    spin(50);
    std::printf("  scheme switch and repaint: %lld ms (CPU %.0f ms); longest stall %lld ms\n",
                (long long)switched, switchCpu, (long long)heartbeat.longest);

    // Change the font size.
    heartbeat.reset();
    clock.restart();
    const double fontCpuStart = guibench::threadCpuMs();
    AppSettings& settings = AppSettings::shared();
    settings.setFontSize(settings.fontSize() + 1);
    editor.updateView({false, schemes.generation(), settings.fontGeneration()});
    output.updateView({text, false, false, schemes.generation(), settings.fontGeneration()});
    view->viewport()->repaint();
    output.textView()->viewport()->repaint();
    const qint64 resized = clock.elapsed();
    const double fontCpu = guibench::threadCpuMs() - fontCpuStart;
    spin(50);
    std::printf("  font size change and repaint: %lld ms (CPU %.0f ms); longest stall %lld ms\n",
                (long long)resized, fontCpu, (long long)heartbeat.longest);
}

} // namespace

int main(int argc, char** argv) {
    guibench::OffscreenApp app(argc, argv);
    if (guibench::caseSelected("pretty-printed records"))
        runCase("pretty-printed records", Shape::pretty);
    if (guibench::caseSelected("minified on one line"))
        runCase("minified on one line", Shape::oneLine);
    if (guibench::caseSelected("CJK text on one line"))
        runCase("CJK text on one line", Shape::oneLineCJK);
    return 0;
}
