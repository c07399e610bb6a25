// The two panes under the offscreen platform with a 5 ms heartbeat on the main thread that
// records the longest stall: install a 20 MB input and a 20 MB output, type quickly in the
// middle of the input, scroll to the middle, switch the colour scheme, change the font size
// (each through the panes' updateView, as a window does), switch between Light and Dark. Then the same on one
// minified line, the case that is slow in every text widget, and on one line of text in a script of thousands
// of characters (CJK), where every character measured anew is a call into the font engine.
// Each shape runs twice: with the text in both panes, then in the input pane alone in
// large-file mode with a short output, a window whose filter reduces a large file.
#include "Kestrum/Editing/HighlightingOutputView.h"
#include "Kestrum/Editing/HighlightingTextEditor.h"
#include "Kestrum/Editing/MainSplitView.h"
#include "Kestrum/Language/JSONHighlighter.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/ColorSchemeStore.h"
#include "Kestrum/Model/SystemAppearance.h"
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
#include <memory>
#include <utility>
#include <vector>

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

// Counts each pane's layouts of a long line: a paint of more than 100 ms (a paint that lays
// nothing out takes a few milliseconds, a 20 MB line's layout half a second or more).
struct LayoutCounter : QObject {
    struct Pane {
        QsciScintilla* view;
        QElapsedTimer paint;
        int layouts = 0;
    };
    std::vector<std::unique_ptr<Pane>> panes;

    explicit LayoutCounter(std::initializer_list<QsciScintilla*> views) {
        for (QsciScintilla* view : views) {
            auto pane = std::make_unique<Pane>();
            pane->view = view;
            Pane* counted = pane.get();
            view->viewport()->installEventFilter(this);
            QObject::connect(view, &QsciScintillaBase::SCN_PAINTED, this, [counted] {
                if (counted->paint.isValid() && counted->paint.elapsed() > 100)
                    ++counted->layouts;
                counted->paint.invalidate();
            });
            panes.push_back(std::move(pane));
        }
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            for (const auto& pane : panes) {
                if (pane->view->viewport() == watched)
                    pane->paint.start();
            }
        }
        return false;
    }
    void reset() {
        for (const auto& pane : panes)
            pane->layouts = 0;
    }
    QString counts() const {
        QStringList parts;
        for (const auto& pane : panes)
            parts << QString::number(pane->layouts);
        return parts.join(QLatin1Char('/'));
    }
};

bool coloured(QsciScintilla* view) {
    return view->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, 1L) != 0 ||
           view->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, 3L) != 0;
}

// Which panes hold the large text: both (the filter `.` with compact output), or the input
// alone in large-file mode with a short output (a filter such as `length`).
enum class Panes { both, inputOnly };

void runCase(const char* name, Shape shape, Panes panes) {
    const bool pretty = shape == Shape::pretty;
    const bool bothLarge = panes == Panes::both;
    const QString text = records(shape);
    const QString outputText = bothLarge ? text : QStringLiteral("%1\n").arg(text.size());
    std::printf("\n%s: %.1f MB%s\n", name, text.toUtf8().size() / 1e6,
                bothLarge ? " in both panes" : " in the input pane (large-file mode), a short output");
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
        {[&](qint64, std::function<QByteArray()> read, qint64, bool) { unread = std::move(read); },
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
    // What the window hands the panes: large-file mode shows both in one colour.
    ColorSchemeStore& schemes = ColorSchemeStore::shared();
    AppSettings& settings = AppSettings::shared();
    const auto updatePanes = [&] {
        editor.updateView({!bothLarge, schemes.generation(), settings.fontGeneration()});
        output.updateView({outputText, false, !bothLarge, schemes.generation(), settings.fontGeneration()});
    };

    // Install: the text shown (plain or coloured), then coloured.
    QElapsedTimer clock;
    clock.start();
    input = text.toUtf8();
    updatePanes();
    const qint64 requested = clock.elapsed();
    const qint64 inputShown = waitMs([&] { return paneBytes(editor.textView()).size() > 0; }) + requested;
    const qint64 outputShown =
        waitMs([&] { return paneBytes(output.textView()).size() >= qsizetype(outputText.size()); }) +
        inputShown;
    heartbeat.reset();
    // A line too long for per-token colours stays in the plain style: done when the passes are.
    const qint64 bothColoured =
        waitMs([&] {
            return (!pretty || !bothLarge || (coloured(editor.textView()) && coloured(output.textView()))) &&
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
    guibench::profileSection("keys", true);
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
    guibench::profileSection("keys", false);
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

    // A change of the settings handed to the panes as a window hands it, then both repainted:
    // the wall time and the main thread's CPU until then, the longest stall of the main thread
    // until the panes settle, and the layouts of the long line in each pane (input/output) until
    // then. Each change is made three times (the figures move with the machine's load).
    LayoutCounter layouts({view, output.textView()});
    const auto timeChange = [&](const char* label, const std::function<void()>& change) {
        std::printf("  %s and repaint:", label);
        for (int round = 0; round < 3; ++round) {
            heartbeat.reset();
            layouts.reset();
            clock.restart();
            const double cpuStart = guibench::threadCpuMs();
            guibench::profileSection(label, true);
            change();
            updatePanes();
            view->viewport()->repaint();
            output.textView()->viewport()->repaint();
            const qint64 wall = clock.elapsed();
            const double cpu = guibench::threadCpuMs() - cpuStart;
            // Until every pane waiting for its turn has had it, each turn a layout long.
            spin(pretty ? 50 : 4000);
            guibench::profileSection(label, false);
            std::printf("%s %lld ms (CPU %.0f ms, longest stall %lld ms, layouts %s)", round ? "," : "",
                        (long long)wall, cpu, (long long)heartbeat.longest, qPrintable(layouts.counts()));
        }
        std::printf("\n");
    };
    timeChange("scheme switch", [&] {
        schemes.setSingleName(schemes.singleName() == QLatin1String("Kestrum Slate")
                                  ? QStringLiteral("Kestrum Light")
                                  : QStringLiteral("Kestrum Slate"));
    });
    // The application's appearance, as Settings ▸ General switches it: the palette, then the
    // colour scheme of the new appearance. The default scheme follows the appearance (a scheme
    // of its own keeps its colours, and the panes have nothing to redraw).
    schemes.setSingleName(QStringLiteral("Default"));
    updatePanes();
    spin(pretty ? 50 : 4000);
    timeChange("Light/Dark switch", [&] {
        settings.setThemeRaw(SystemAppearance::isDark() ? QStringLiteral("Light") : QStringLiteral("Dark"));
        settings.applyAppearance();
    });
    // Up, down, up: the size stays within one step of where it was.
    int fontStep = 1;
    timeChange("font size change", [&] {
        settings.setFontSize(settings.fontSize() + fontStep);
        fontStep = -fontStep;
    });
}

} // namespace

int main(int argc, char** argv) {
    guibench::OffscreenApp app(argc, argv);
    const std::pair<const char*, Shape> shapes[] = {{"pretty-printed records", Shape::pretty},
                                                    {"minified on one line", Shape::oneLine},
                                                    {"CJK text on one line", Shape::oneLineCJK}};
    for (Panes panes : {Panes::both, Panes::inputOnly}) {
        for (const auto& [name, shape] : shapes) {
            const QByteArray caseName =
                QByteArray(name) + (panes == Panes::both ? ", both panes" : ", input only");
            if (guibench::caseSelected(caseName.constData()))
                runCase(name, shape, panes);
        }
    }
    return 0;
}
