/*
 * Keeps the list of recent file URLs in memory and mirrors it to a settings store. The store is
 * read once, on construction; after that each change edits a copy of the list and passes it to
 * setItems, which alone writes and signals.
 */
#include "Kestrum/App/RecentItems.h"

#include "Groundwork/NativePath.h"
#include "Kestrum/Platform/PreferenceStore.h"

#include <QCoreApplication>

RecentItems::RecentItems(std::unique_ptr<QSettings> store, QObject* parent)
    : QObject(parent), m_store(std::move(store)) {
    for (const QString& entry : m_store->value(preferenceKey()).toStringList()) {
        const QUrl url = urlKeepingNameBytes(QUrl(entry));
        // Non-local, repeated and surplus stored entries are skipped, so the list keeps its rules
        // whatever the store holds.
        if (url.isLocalFile() && !m_items.contains(url) && m_items.size() < kMaximumCount)
            m_items.append(url);
    }
}

RecentItems& RecentItems::shared() {
    static RecentItems* instance = new RecentItems(PreferenceStore::open(), qApp);
    return *instance;
}

void RecentItems::noteNewRecentDocument(const QUrl& url) {
    if (!url.isLocalFile())
        return;
    QList<QUrl> items = m_items;
    items.removeAll(url);
    items.prepend(url);
    if (items.size() > kMaximumCount)
        items.resize(kMaximumCount);
    setItems(items);
}

void RecentItems::forget(const QUrl& url) {
    QList<QUrl> items = m_items;
    items.removeAll(url);
    setItems(items);
}

void RecentItems::clear() {
    setItems({});
}

void RecentItems::setItems(const QList<QUrl>& items) {
    // An equal list is neither written nor announced, as when the newest document is opened again.
    if (items == m_items)
        return;
    m_items = items;
    QStringList stored;
    for (const QUrl& url : m_items)
        stored.append(storedUrlText(url));
    m_store->setValue(preferenceKey(), stored);
    // Synced before the signal, so receivers run after the write was attempted.
    m_store->sync();
    emit itemsChanged();
}
