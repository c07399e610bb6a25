/*
 * Checks how a path is cut into segments and how a list of paths grows into a tree with one node
 * per prefix. Expected trees are written out by hand and compared whole, so a wrong order, a lost
 * level or a stray node shows up as a mismatch.
 */
#include "Kestrum/Editing/SchemaTree.h"

#include <gtest/gtest.h>

namespace {

SchemaNode leaf(const QString& path, const QString& segment) {
    return {path, segment, {}};
}

} // namespace

TEST(SchemaTreeTest, PathSegments) {
    struct Case {
        QString path;
        QStringList segments;
    };
    // One malformed part empties the whole result: ".a." gives no segments, not ".a" alone. A "[]"
    // right after the leading dot belongs to that first segment, while a later one stands by
    // itself.
    const Case cases[] = {
        {".a", {".a"}},
        {".items[].name", {".items", "[]", ".name"}},
        {".[]", {".[]"}},
        {".[][].x", {".[]", "[]", ".x"}},
        {R"(."first name".x)", {R"(."first name")", ".x"}},
        {R"(."a\"b\\c"[])", {R"(."a\"b\\c")", "[]"}},
        {R"(."")", {R"(."")"}},
        {".1abc", {}},
        {".a.[]", {}},
        {".a[0]", {}},
        {".", {}},
        {"", {}},
        {"a", {}},
        {".a.", {}},
        {".a[", {}},
        {R"(."open)", {}},
        {"..a", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(pathSegments(c.path), c.segments);
    }
}

TEST(SchemaTreeTest, BuildsOneNodePerPrefixInFirstSeenOrder) {
    EXPECT_EQ(buildSchemaTree({".a", ".a.b", ".a.c", ".b"}),
              QList<SchemaNode>({{".a", ".a", {leaf(".a.b", ".b"), leaf(".a.c", ".c")}}, leaf(".b", ".b")}));
    EXPECT_EQ(buildSchemaTree({".a.b"}), QList<SchemaNode>({{".a", ".a", {leaf(".a.b", ".b")}}}));
    // ".[].tags" is not in the input; its node has to be created as the parent of ".[].tags[]".
    EXPECT_EQ(
        buildSchemaTree({".[]", ".[].id", ".[].tags[]"}),
        QList<SchemaNode>(
            {{".[]", ".[]", {leaf(".[].id", ".id"), {".[].tags", ".tags", {leaf(".[].tags[]", "[]")}}}}}));
    const QString quoted = R"(."a \"b\" c")";
    EXPECT_EQ(buildSchemaTree({quoted}), QList<SchemaNode>({leaf(quoted, quoted)}));
    EXPECT_EQ(buildSchemaTree({".b", ".1abc", ".a.[]", ".a[0]", "a", ".", "", ".a"}),
              QList<SchemaNode>({leaf(".b", ".b"), leaf(".a", ".a")}));
    // Repeats, and a prefix listed after its child, add no nodes.
    EXPECT_EQ(buildSchemaTree({".x.y", ".x.y", ".x"}), buildSchemaTree({".x.y"}));
    EXPECT_TRUE(buildSchemaTree({}).isEmpty());
}

TEST(SchemaTreeTest, OutlineChildrenAndHash) {
    const QList<SchemaNode> tree = buildSchemaTree({".a.b", ".a.c"});
    ASSERT_EQ(tree.size(), 1);
    ASSERT_TRUE(tree[0].outlineChildren().has_value());
    EXPECT_EQ(tree[0].outlineChildren()->at(1).jqPath, ".a.c");
    // A leaf reports no list at all, which differs from an empty one.
    EXPECT_FALSE(tree[0].children[0].outlineChildren().has_value());
    EXPECT_EQ(qHash(tree[0]), qHash(buildSchemaTree({".a.b", ".a.c"})[0]));
}
