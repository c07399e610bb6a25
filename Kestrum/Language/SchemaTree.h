#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One node of the schema tree: a distinct prefix of the input's paths.
struct SchemaNode {
    QString jqPath;             // the segments from the top down to this node, e.g. ".items[].name"
    QString segment;            // this node's own segment: ".[]", "[]", ".name" or ."quoted key"
    QList<SchemaNode> children; // in first-seen order

    // A tree is as deep as the input's nesting (jq reads 10,000 levels): it is taken apart,
    // compared and hashed level by level with a list of its own, never a call per level.
    ~SchemaNode();
    bool operator==(const SchemaNode& other) const;

    // The children, or nothing for a leaf (so an outline shows it without a disclosure control).
    std::optional<QList<SchemaNode>> outlineChildren() const {
        if (children.isEmpty())
            return std::nullopt;
        return children;
    }
};

size_t qHash(const SchemaNode& node, size_t seed = 0) noexcept;

// The segments of one path, or none when the path is not of the form the path index writes.
QStringList pathSegments(QStringView path);

// The top-level nodes of the tree of `paths`; paths that are not accepted are passed over.
QList<SchemaNode> buildSchemaTree(const QStringList& paths);
