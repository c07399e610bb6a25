/*
 * Turns a flat list of jq paths into a tree of nodes. pathSegments cuts each path into steps,
 * buildSchemaTree threads them through a trie of TrieNode, and converted copies that trie
 * recursively into SchemaNode values. Missing parents are created on the way, so .a.b alone gives
 * .a with .a.b below it.
 */
#include "Kestrum/Editing/SchemaTree.h"

#include <QHashFunctions>

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace {

bool isLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// The working node of one build.
struct TrieNode {
    QString jqPath;
    QString segment;
    QStringList childOrder;
    std::unordered_map<QString, std::unique_ptr<TrieNode>> children;
};

QList<SchemaNode> converted(const TrieNode& node) {
    QList<SchemaNode> nodes;
    nodes.reserve(node.childOrder.size());
    // childOrder restores the order of first appearance, which the unordered map does not keep.
    for (const QString& segment : node.childOrder) {
        const TrieNode& child = *node.children.at(segment);
        nodes.append(SchemaNode{child.jqPath, child.segment, converted(child)});
    }
    return nodes;
}

} // namespace

bool SchemaNode::operator==(const SchemaNode& other) const {
    return jqPath == other.jqPath && segment == other.segment &&
           std::equal(children.begin(), children.end(), other.children.begin(), other.children.end());
}

size_t qHash(const SchemaNode& node, size_t seed) noexcept {
    return qHashMulti(seed, node.jqPath, node.segment,
                      qHashRange(node.children.begin(), node.children.end()));
}

// Splits .a."b c"[] into .a, ."b c" and []. A malformed path yields an empty list, even when its
// first steps were sound.
QStringList pathSegments(QStringView path) {
    QStringList segments;
    const qsizetype n = path.size();
    qsizetype i = 0;
    // Only at the start may a dot precede []; the loop below rejects that pair. So .[].a becomes
    // .[] and .a.
    if (n >= 3 && path.startsWith(u".[]")) {
        segments << QStringLiteral(".[]");
        i = 3;
    }
    while (i < n) {
        const qsizetype start = i;
        if (path[i] == u'[') {
            if (i + 1 >= n || path[i + 1] != u']')
                return {};
            i += 2;
        } else if (path[i] == u'.' && i + 1 < n && (isLetter(path[i + 1]) || path[i + 1] == u'_')) {
            i += 2;
            while (i < n && (isLetter(path[i]) || isDigit(path[i]) || path[i] == u'_'))
                ++i;
        } else if (path[i] == u'.' && i + 1 < n && path[i + 1] == u'"') {
            i += 2;
            // A backslash skips the character after it, so \" does not close the key; a skip past
            // the end is caught below.
            while (i < n && path[i] != u'"')
                i += path[i] == u'\\' ? 2 : 1;
            if (i >= n)
                return {};
            ++i;
        } else {
            return {};
        }
        segments << path.mid(start, i - start).toString();
    }
    return segments;
}

QList<SchemaNode> buildSchemaTree(const QStringList& paths) {
    TrieNode root;
    for (const QString& path : paths) {
        TrieNode* node = &root;
        QString prefix;
        for (const QString& segment : pathSegments(path)) {
            prefix += segment;
            // A new step gets a null pointer here, filled in below; a step already present is
            // reused, so shared prefixes add no second node.
            std::unique_ptr<TrieNode>& child = node->children[segment];
            if (!child) {
                child = std::make_unique<TrieNode>(TrieNode{prefix, segment, {}, {}});
                node->childOrder << segment;
            }
            node = child.get();
        }
    }
    return converted(root);
}
