// Undo and redo of the whole-input replacements on a large one-line input: a document window of
// the real application (offscreen) holding a minified array of about 22 MB on one line, shown
// (large-input mode, past the highlighting limit) and painted. Measured, each on the main
// thread from the command to the end of the repaint that shows its text: Clear, its undo and
// redo; Format (from the click to the formatted text painted, the run included), its undo and
// redo. Also the same on about 15 MB, where the pane colours the text.
#include "Kestrum/App/DocumentWindow.h"
#include "Kestrum/Editing/HighlightingTextEditor.h"
#include "Kestrum/Window/ContentView.h"
#include "Kestrum/Window/InputFormatter.h"
#include "bench/GuiBenchSupport.h"

#include <QPointer>
#include <QPushButton>

#include <cstdio>

namespace {

QByteArray minifiedRecords(qsizetype bytes) {
    QByteArray out = "[";
    for (int i = 0; out.size() < bytes; ++i)
        out += "{\"id\":" + QByteArray::number(i) + ",\"name\":\"item " + QByteArray::number(i) +
               "\",\"tags\":[\"a\",\"b\"],\"score\":" + QByteArray::number(i % 97) + ".5},";
    out.back() = ']';
    return out;
}

void measure(KestrumApp& app, qsizetype bytes) {
    QPointer<DocumentWindow> window = app.delegate().windowManager().openWindow();
    window->resize(1200, 800);
    window->show();
    WindowModel& model = window->model();
    ContentView& view = window->contentView();
    HighlightingTextEditor* editor = view.inputEditor();
    QsciScintilla* pane = editor->textView();
    const QByteArray text = minifiedRecords(bytes);
    model.setJsonInputUtf8(text);
    guibench::waitMs([&] { return paneBytes(pane).size() == text.size() && !editor->scheduler().isBusy(); });
    pane->viewport()->repaint();
    guibench::spin(500);
    std::printf("%.1f MB on one line (%s):\n", text.size() / 1e6,
                ContentView::skipsHighlighting(text.size(), false) ? "large-input mode" : "coloured");

    const auto timed = [&](const char* label, const std::function<void()>& command, qsizetype shownSize) {
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = guibench::threadCpuMs();
        command();
        guibench::waitMs([&] { return paneBytes(pane).size() == shownSize; });
        pane->viewport()->repaint();
        const double wall = clock.nsecsElapsed() / 1e6;
        std::printf("  %-28s %8.0f ms (main-thread CPU %.0f ms)\n", label, wall,
                    guibench::threadCpuMs() - cpuStart);
        guibench::waitMs([&] { return !editor->scheduler().isBusy(); });
        guibench::spin(300);
    };
    timed(
        "Clear", [&] { view.performClearInput(); }, 0);
    timed(
        "undo of Clear", [&] { pane->undo(); }, text.size());
    timed(
        "redo of Clear", [&] { pane->redo(); }, 0);
    timed(
        "undo of Clear again", [&] { pane->undo(); }, text.size());
    QByteArray formatted;
    {
        QElapsedTimer clock;
        clock.start();
        for (QPushButton* button : view.findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Format"))
                button->click();
        guibench::waitMs([&] { return paneBytes(pane).size() > text.size(); }, 120'000);
        pane->viewport()->repaint();
        std::printf("  %-28s %8.0f ms (the run included)\n", "Format", clock.nsecsElapsed() / 1e6);
        formatted = paneBytes(pane).toByteArray();
        guibench::waitMs([&] { return !editor->scheduler().isBusy(); });
        guibench::spin(300);
    }
    timed(
        "undo of Format", [&] { pane->undo(); }, text.size());
    timed(
        "redo of Format", [&] { pane->redo(); }, formatted.size());
    timed(
        "undo of Format again", [&] { pane->undo(); }, text.size());
    window->close();
    guibench::waitMs([&] { return window.isNull(); }, 10'000);
}

} // namespace

int main(int argc, char** argv) {
    guibench::OffscreenApp offscreen(argc, argv);
    KestrumApp app;
    app.delegate().windowManager().setLastWindowClosingHandler([] { return true; });
    measure(app, 22'000'000);
    measure(app, 15'000'000);
    return 0;
}
