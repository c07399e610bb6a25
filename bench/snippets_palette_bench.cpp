// The Snippets palette over N stored snippets, driven as a user drives it, on the offscreen
// platform: the main thread's CPU time to build and show it (the store read from the preference
// file included), to pick a snippet from the middle of the list (the window's filter replaced,
// the use stored, the list redrawn), to save the window's filter as a new snippet, and to take
// one key typed in the window's filter (the save form shows it). Then the store alone: one add
// (encoded, written and synced to the preference file), and the stored form's encoding and
// decoding. N is each of KESTRUM_BENCH_SNIPPETS (comma-separated; 500, 1000 and 10000 unless set).
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/SnippetsStore.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/SnippetsPaletteView.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "bench/GuiBenchSupport.h"

#include <QLineEdit>
#include <QWindow>

#include <cstdio>
#include <memory>

namespace {

QList<Snippet> makeSnippets(int count) {
    QList<Snippet> snippets;
    snippets.reserve(count);
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
    for (int i = 0; i < count; ++i) {
        Snippet snippet{
            QUuid::createUuid(), QStringLiteral("snippet %1").arg(i),
            QStringLiteral(".items[] | select(.id == %1) | {name, tags: [.tags[] | ascii_upcase]}").arg(i),
            start.addSecs(i), std::nullopt};
        if (i % 3 == 0)
            snippet.lastUsedAt = start.addSecs(100'000 + i);
        snippets.append(snippet);
    }
    return snippets;
}

// The main thread's CPU time of `action` and of the events it queued, the repaint included.
template <typename Action> double timed(QWidget& view, Action&& action) {
    const double start = guibench::threadCpuMs();
    action();
    QCoreApplication::processEvents();
    view.repaint();
    QCoreApplication::processEvents();
    return guibench::threadCpuMs() - start;
}

void runCase(int count) {
    const QList<Snippet> snippets = makeSnippets(count);
    {
        auto settings = PreferenceStore::open();
        settings->setValue(QStringLiteral("snippets"), SnippetsStore::encode(snippets));
        settings->sync();
    }
    KeyWindowTracker tracker;
    WindowModel model;
    model.setFilterText(QStringLiteral(".items[0]"));
    tracker.setKeyModel(&model);
    tracker.setKeyModelID(model.id());

    std::unique_ptr<SnippetsStore> store;
    std::unique_ptr<SnippetsPaletteView> view;
    const double start = guibench::threadCpuMs();
    store = std::make_unique<SnippetsStore>(PreferenceStore::open());
    view = std::make_unique<SnippetsPaletteView>(*store, tracker);
    view->resize(400, 460);
    view->show();
    guibench::waitMs([&] { return view->windowHandle() && view->windowHandle()->isExposed(); }, 10'000);
    QCoreApplication::processEvents();
    view->repaint();
    const double openMs = guibench::threadCpuMs() - start;

    const Snippet middle = view->orderedSnippets().at(count / 2);
    const double pickMs = timed(*view, [&] { view->apply(middle); });

    const double saveMs = timed(*view, [&] {
        view->beginSave();
        view->nameField()->setText(QStringLiteral("a new one"));
        view->commitSave();
    });

    const double keyMs = timed(*view, [&] { model.setFilterText(model.filterText() + QLatin1Char('a')); });

    std::printf("%6d snippets: open %8.1f ms, pick %7.1f ms, save new %7.1f ms, key in filter %6.2f ms "
                "(main-thread CPU)\n",
                count, openMs, pickMs, saveMs, keyMs);

    view.reset();
    const double addStart = guibench::threadCpuMs();
    store->add(QStringLiteral("one more"), QStringLiteral("."));
    const double addMs = guibench::threadCpuMs() - addStart;
    QElapsedTimer clock;
    clock.start();
    const QByteArray bytes = SnippetsStore::encode(store->snippets());
    const double encodeMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    bool complete = false;
    const QList<Snippet> decoded = SnippetsStore::decode(bytes, &complete);
    const double decodeMs = clock.nsecsElapsed() / 1e6;
    std::printf("%6d snippets: store add %7.1f ms (written and synced), encode %6.1f ms, decode %6.1f ms, "
                "%lld bytes\n",
                count, addMs, encodeMs, decodeMs, static_cast<long long>(bytes.size()));
    if (!complete || decoded.size() != store->snippets().size())
        std::printf("  decode lost snippets\n");
}

} // namespace

int main(int argc, char** argv) {
    guibench::OffscreenApp app(argc, argv);
    QList<int> counts{500, 1000, 10000};
    if (const QByteArray only = qgetenv("KESTRUM_BENCH_SNIPPETS"); !only.isEmpty()) {
        counts.clear();
        for (const QByteArray& part : only.split(','))
            counts.append(part.toInt());
    }
    for (int count : counts)
        runCase(count);
    return 0;
}
