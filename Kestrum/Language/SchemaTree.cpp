#include "Kestrum/Language/SchemaTree.h"

#include <QHashFunctions>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

bool isLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// The working node of one build, its children named by their place in the build's list.
struct TrieNode {
    QString jqPath;
    QString segment;
    std::vector<size_t> childOrder;
    std::unordered_map<QString, size_t> children;
};

} // namespace

SchemaNode::~SchemaNode() {
    // Each list this node alone holds has its nodes' lists taken out before it goes, so no
    // destructor below finds more than an empty list. A list shared with another tree is only
    // let go of: its last holder takes it apart.
    if (children.isEmpty() || !children.isDetached())
        return;
    std::vector<QList<SchemaNode>> pending;
    pending.push_back(std::move(children));
    while (!pending.empty()) {
        QList<SchemaNode> list = std::move(pending.back());
        pending.pop_back();
        if (!list.isDetached())
            continue;
        for (SchemaNode& node : list)
            if (!node.children.isEmpty())
                pending.push_back(std::move(node.children));
    }
}

bool SchemaNode::operator==(const SchemaNode& other) const {
    if (jqPath != other.jqPath || segment != other.segment)
        return false;
    std::vector<std::pair<const QList<SchemaNode>*, const QList<SchemaNode>*>> pending;
    pending.emplace_back(&children, &other.children);
    while (!pending.empty()) {
        const auto [mine, theirs] = pending.back();
        pending.pop_back();
        if (mine->size() != theirs->size())
            return false;
        for (qsizetype i = 0; i < mine->size(); ++i) {
            const SchemaNode& a = mine->at(i);
            const SchemaNode& b = theirs->at(i);
            if (a.jqPath != b.jqPath || a.segment != b.segment)
                return false;
            pending.emplace_back(&a.children, &b.children);
        }
    }
    return true;
}

size_t qHash(const SchemaNode& node, size_t seed) noexcept {
    // Every node in pre-order with its number of children, which fixes the tree's shape.
    size_t hash = seed;
    std::vector<const SchemaNode*> pending{&node};
    while (!pending.empty()) {
        const SchemaNode* next = pending.back();
        pending.pop_back();
        hash = qHashMulti(hash, next->jqPath, next->segment, next->children.size());
        for (qsizetype i = next->children.size(); i-- > 0;)
            pending.push_back(&next->children.at(i));
    }
    return hash;
}

namespace {

// Where the segment that starts at `i` ends, or -1 when none of the path index's forms starts
// there. The first segment may also be ".[]".
qsizetype segmentEnd(QStringView path, qsizetype i) {
    const qsizetype n = path.size();
    if (i == 0 && path.startsWith(u".[]"))
        return 3;
    if (path[i] == u'[')
        return i + 1 < n && path[i + 1] == u']' ? i + 2 : -1;
    if (path[i] == u'.' && i + 1 < n && (isLetter(path[i + 1]) || path[i + 1] == u'_')) {
        i += 2;
        while (i < n && (isLetter(path[i]) || isDigit(path[i]) || path[i] == u'_'))
            ++i;
        return i;
    }
    if (path[i] == u'.' && i + 1 < n && path[i + 1] == u'"') {
        i += 2;
        while (i < n && path[i] != u'"')
            i += path[i] == u'\\' ? 2 : 1;
        return i < n ? i + 1 : -1;
    }
    return -1;
}

// Where each segment of `path` from `from` on ends, or nothing when the rest is not of the
// path index's form.
bool segmentEnds(QStringView path, qsizetype from, std::vector<qsizetype>& ends) {
    for (qsizetype i = from; i < path.size();) {
        i = segmentEnd(path, i);
        if (i < 0)
            return false;
        ends.push_back(i);
    }
    return true;
}

qsizetype commonPrefixLength(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    constexpr qsizetype kBlock = 64;
    qsizetype i = 0;
    while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock * sizeof(QChar)) == 0)
        i += kBlock;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

} // namespace

QStringList pathSegments(QStringView path) {
    std::vector<qsizetype> ends;
    if (!segmentEnds(path, 0, ends))
        return {};
    QStringList segments;
    qsizetype start = 0;
    for (qsizetype end : ends) {
        segments << path.mid(start, end - start).toString();
        start = end;
    }
    return segments;
}

QList<SchemaNode> buildSchemaTree(const QStringList& paths) {
    // The nodes in the order made, the root first: a child always comes after its parent.
    std::vector<TrieNode> nodes(1);
    // The last path taken, with the end and node of each of its segments. A path that starts
    // with some of the same segments goes on from the last of them, so a deep document's
    // paths, each one step longer than the one before, are not read from the top each time.
    QString previous;
    std::vector<std::pair<qsizetype, size_t>> trail;
    std::vector<qsizetype> ends;
    for (const QString& path : paths) {
        const qsizetype common = commonPrefixLength(previous, path);
        // A segment is shared when the texts agree past its end (an identifier could go on),
        // or up to its end when that ends both paths.
        const size_t kept =
            size_t(std::partition_point(trail.begin(), trail.end(),
                                        [&](const std::pair<qsizetype, size_t>& step) {
                                            return step.first < common ||
                                                   (step.first == common && common == path.size());
                                        }) -
                   trail.begin());
        const qsizetype from = kept == 0 ? 0 : trail[kept - 1].first;
        ends.clear();
        if (!segmentEnds(path, from, ends))
            continue;
        trail.resize(kept);
        size_t node = kept == 0 ? 0 : trail.back().second;
        qsizetype start = from;
        for (qsizetype end : ends) {
            const QString segment = path.mid(start, end - start);
            const auto [entry, made] = nodes[node].children.try_emplace(segment, nodes.size());
            const size_t child = entry->second;
            if (made) {
                nodes[node].childOrder.push_back(child);
                // A node that ends the path shares its text.
                nodes.push_back(TrieNode{end == path.size() ? path : path.left(end), segment, {}, {}});
            }
            trail.emplace_back(end, child);
            node = child;
            start = end;
        }
        previous = path;
    }
    // From the last node made to the root, each node's children are complete when it is reached.
    std::vector<QList<SchemaNode>> converted(nodes.size());
    for (size_t i = nodes.size(); i-- > 0;) {
        QList<SchemaNode>& list = converted[i];
        list.reserve(qsizetype(nodes[i].childOrder.size()));
        for (size_t child : nodes[i].childOrder)
            list.append(SchemaNode{std::move(nodes[child].jqPath), std::move(nodes[child].segment),
                                   std::move(converted[child])});
    }
    return std::move(converted.front());
}
