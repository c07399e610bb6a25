#pragma once

#include <QList>
#include <QObject>
#include <QSettings>
#include <QUrl>

#include <memory>

// The recently opened documents (input files and projects), newest first, kept in the
// preference store and shown under File ▸ Open Recent. Main thread only.
class RecentItems : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaximumCount = 10;

    explicit RecentItems(std::unique_ptr<QSettings> store, QObject* parent = nullptr);
    static RecentItems& shared();

    static QString preferenceKey() { return QStringLiteral("recentDocuments"); }

    const QList<QUrl>& items() const { return m_items; }
    // Puts `url` first (an earlier entry of it is dropped) and keeps the newest ten.
    void noteNewRecentDocument(const QUrl& url);
    // Drops the entry of `url`, whose file is gone: it would only bring the same alert again.
    void forget(const QUrl& url);
    void clear();

signals:
    void itemsChanged();

private:
    // Compares first: an equal list is stored without a notice.
    void setItems(const QList<QUrl>& items);

    std::unique_ptr<QSettings> m_store;
    QList<QUrl> m_items;
};
