#include "Kestrum/Language/SchemaTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

namespace {

SchemaNode leaf(const QString& path, const QString& segment) {
    return {path, segment, {}};
}

// The tree built the plain way: every path read from the top, each level searched in turn.
QList<SchemaNode> plainTree(const QStringList& paths) {
    QList<SchemaNode> top;
    for (const QString& path : paths) {
        QList<SchemaNode>* level = &top;
        QString prefix;
        for (const QString& segment : pathSegments(path)) {
            prefix += segment;
            auto node = std::find_if(level->begin(), level->end(),
                                     [&](const SchemaNode& n) { return n.segment == segment; });
            if (node == level->end()) {
                level->append(leaf(prefix, segment));
                node = level->end() - 1;
            }
            level = &node->children;
        }
    }
    return top;
}

} // namespace

TEST(SchemaTreeTest, PathSegments) {
    struct Case {
        QString path;
        QStringList segments;
    };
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
    EXPECT_EQ(
        buildSchemaTree({".[]", ".[].id", ".[].tags[]"}),
        QList<SchemaNode>(
            {{".[]", ".[]", {leaf(".[].id", ".id"), {".[].tags", ".tags", {leaf(".[].tags[]", "[]")}}}}}));
    const QString quoted = R"(."a \"b\" c")";
    EXPECT_EQ(buildSchemaTree({quoted}), QList<SchemaNode>({leaf(quoted, quoted)}));
    EXPECT_EQ(buildSchemaTree({".b", ".1abc", ".a.[]", ".a[0]", "a", ".", "", ".a"}),
              QList<SchemaNode>({leaf(".b", ".b"), leaf(".a", ".a")}));
    EXPECT_EQ(buildSchemaTree({".x.y", ".x.y", ".x"}), buildSchemaTree({".x.y"}));
    EXPECT_TRUE(buildSchemaTree({}).isEmpty());
    // A path that shares text, but not a whole segment, with the one before it.
    EXPECT_EQ(buildSchemaTree({".ab.c", ".abc"}),
              QList<SchemaNode>({{".ab", ".ab", {leaf(".ab.c", ".c")}}, leaf(".abc", ".abc")}));
    EXPECT_EQ(buildSchemaTree({".a.b", ".a"}), QList<SchemaNode>({{".a", ".a", {leaf(".a.b", ".b")}}}));
    EXPECT_EQ(buildSchemaTree({".a.b", ".a.", ".a.c"}),
              QList<SchemaNode>({{".a", ".a", {leaf(".a.b", ".b"), leaf(".a.c", ".c")}}}));
}

// Any list of paths, in any order, gives the tree of reading each path from the top.
TEST(SchemaTreeTest, SameTreeAsReadingEachPathFromTheTop) {
    const QString pieces[] = {".a", ".ab", ".a_1", "[]", R"(."a")", R"(."a\"b")", R"(."")", ".", "["};
    std::mt19937 random(16);
    for (int round = 0; round < 50; ++round) {
        QStringList paths;
        for (int i = 0; i < 200; ++i) {
            QString path = random() % 4 == 0 ? QStringLiteral(".[]") : QString();
            for (unsigned step = random() % 5; step > 0; --step)
                path += pieces[random() % std::size(pieces)];
            paths << path;
        }
        if (round % 2 == 1)
            std::sort(paths.begin(), paths.end());
        SCOPED_TRACE(paths.join(u' ').toStdString());
        ASSERT_EQ(buildSchemaTree(paths), plainTree(paths));
    }
}

TEST(SchemaTreeTest, OutlineChildrenAndHash) {
    const QList<SchemaNode> tree = buildSchemaTree({".a.b", ".a.c"});
    ASSERT_EQ(tree.size(), 1);
    ASSERT_TRUE(tree[0].outlineChildren().has_value());
    EXPECT_EQ(tree[0].outlineChildren()->at(1).jqPath, ".a.c");
    EXPECT_FALSE(tree[0].children[0].outlineChildren().has_value());
    EXPECT_EQ(qHash(tree[0]), qHash(buildSchemaTree({".a.b", ".a.c"})[0]));
}

// The paths of a document nested as deep as jq reads: a tree of one branch, 10,000 nodes deep,
// that is built, compared, hashed and let go of without a call per level.
TEST(SchemaTreeTest, TreeAsDeepAsTheInput) {
    constexpr int kDepth = 10'000;
    QStringList paths;
    QString path;
    for (int level = 0; level < kDepth; ++level) {
        path += level % 2 == 0 ? QStringLiteral(".a") : QStringLiteral("[]");
        paths << path;
    }
    std::optional<QList<SchemaNode>> tree = buildSchemaTree(paths);
    int depth = 0;
    const SchemaNode* deepest = nullptr;
    for (const QList<SchemaNode>* level = &*tree; !level->isEmpty(); level = &level->front().children) {
        ASSERT_EQ(level->size(), 1);
        deepest = &level->front();
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(deepest->jqPath, path);
    EXPECT_EQ(deepest->segment, "[]");

    // A tree built apart compares equal and hashes the same; one differing leaf makes it differ.
    const QList<SchemaNode> again = buildSchemaTree(paths);
    EXPECT_EQ(*tree, again);
    EXPECT_EQ(qHash(tree->front()), qHash(again.front()));
    QStringList changed = paths;
    changed.last() = path.chopped(2) + ".b";
    const QList<SchemaNode> other = buildSchemaTree(changed);
    EXPECT_NE(*tree, other);
    EXPECT_NE(qHash(tree->front()), qHash(other.front()));

    // A copy shares the branch: letting go of one leaves the other whole.
    const QList<SchemaNode> copy = *tree;
    tree.reset();
    EXPECT_EQ(copy, again);
}
