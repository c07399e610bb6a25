#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <utility>

// A jq filter the user saved under a name.
struct Snippet {
    QUuid id;
    QString name;
    QString filter;
    QDateTime createdAt;
    std::optional<QDateTime> lastUsedAt; // absent until first applied

    bool operator==(const Snippet&) const = default;
};

size_t qHash(const Snippet& snippet, size_t seed = 0);

// True when `a` is shown before `b`: the most recently applied first, then the never applied,
// newest first.
bool snippetRecencyOrder(const Snippet& a, const Snippet& b);

// The user's snippets in the order of adding, kept as one JSON array under the preference key
// "snippets" and written back after every change.
class SnippetsStore : public QObject {
    Q_OBJECT
public:
    // The process-wide store over the user's preference store, made on first use.
    static SnippetsStore& shared();

    explicit SnippetsStore(std::unique_ptr<QSettings> store, QObject* parent = nullptr);

    const QList<Snippet>& snippets() const { return m_snippets; }

    // Each returns a message for the user when it refuses, none on success.
    std::optional<QString> add(const QString& name, const QString& filter);
    std::optional<QString> rename(const QUuid& id, const QString& name);
    void deleteSnippet(const QUuid& id);
    void markUsed(const QUuid& id);

    void load();
    void save();

    // What the user is to be told when the load found stored snippets it could not read (and
    // where it kept them); given once, none after that.
    std::optional<QString> takeReadProblem() { return std::exchange(m_readProblem, std::nullopt); }
    static QString readProblemTitle() { return QStringLiteral("The stored snippets could not be read."); }

    // The stored form: a compact JSON array of snippet objects.
    static QByteArray encode(const QList<Snippet>& snippets);
    // The snippets of a stored array that can be read; `complete` tells whether every element could.
    static QList<Snippet> decode(const QByteArray& bytes, bool* complete);

signals:
    void snippetsChanged();

private:
    void setSnippets(const QList<Snippet>& snippets);
    bool nameTaken(const QString& name, const std::optional<QUuid>& except) const;
    // The key the unreadable value went to, if there was one.
    std::optional<QString> keepUnreadableValue();

    std::unique_ptr<QSettings> m_store;
    QList<Snippet> m_snippets;
    // The stored value as found at load when some of it could not be read; kept aside before
    // the first save replaces it.
    QVariant m_unreadable;
    std::optional<QString> m_readProblem;
};
