/*
 * Checks that a TextSnapshot, made from a base snapshot, a list of edits and the resulting size,
 * gives the right bytes whenever it is read. The expected text comes from applied(), which plays
 * the edits on a plain QByteArray, and edited() moves that text and the chain forward together.
 * The cases go from short edit lists to random chains, very long chains and several threads
 * reading at once.
 */
#include "Kestrum/Model/TextSnapshot.h"

#include <gtest/gtest.h>

#include <QtConcurrent/QtConcurrent>

#include <random>

namespace {

using Edit = TextSnapshot::Edit;

// Each position refers to the text as the earlier edits left it, and removal comes before
// insertion at the same place. The text is taken by value, so the caller's copy stays as it was.
QByteArray applied(QByteArray text, const std::vector<Edit>& edits) {
    for (const Edit& edit : edits)
        text.remove(edit.position, edit.removed).insert(edit.position, edit.inserted);
    return text;
}

// Updates text as well as returning the new link, so the two stay in step. The update has to come
// first: the snapshot takes its size from the new text, and the edits are moved away in the
// return.
std::shared_ptr<const TextSnapshot> edited(std::shared_ptr<const TextSnapshot> base, QByteArray& text,
                                           std::vector<Edit> edits) {
    text = applied(text, edits);
    return std::make_shared<TextSnapshot>(std::move(base), std::move(edits), text.size());
}

} // namespace

TEST(TextSnapshot, EditsApplyInOrderInTheOffsetsOfTheirOwnTime) {
    // For the edit inside an earlier insertion, "1234" at 3 gives "abc1234def", removing 2 at 4
    // gives "abc14def", and "x" at 4 gives "abc1x4def".
    const struct {
        const char* name;
        std::vector<Edit> edits;
        QByteArray expected;
    } cases[] = {
        {"nothing", {}, "abcdef"},
        {"insert at the front", {{0, 0, "X"}}, "Xabcdef"},
        {"insert at the end", {{6, 0, "X"}}, "abcdefX"},
        {"delete in the middle", {{2, 2, {}}}, "abef"},
        {"typing over a selection", {{1, 3, {}}, {1, 0, "XY"}}, "aXYef"},
        {"keys then backspace", {{3, 0, "1"}, {4, 0, "2"}, {4, 1, {}}}, "abc1def"},
        {"an edit inside an earlier insertion", {{3, 0, "1234"}, {4, 2, {}}, {4, 0, "x"}}, "abc1x4def"},
        {"everything replaced", {{0, 6, {}}, {0, 0, "new"}}, "new"},
        {"emptied", {{0, 6, {}}}, ""},
    };
    for (const auto& test : cases) {
        auto base = std::make_shared<const TextSnapshot>(QByteArray("abcdef"));
        const TextSnapshot snapshot(base, test.edits, test.expected.size());
        EXPECT_EQ(snapshot.bytes(), test.expected) << test.name;
        EXPECT_TRUE(snapshot.isBuilt()) << test.name;
    }
}

// A chain of snapshots, one per key, each read at any time and in any order, gives each key's
// text; a built one lets go of the chain behind it.
TEST(TextSnapshot, EveryLinkOfAChainGivesItsOwnText) {
    // The fixed seed gives the same edits on each run, so a failure can be repeated.
    std::mt19937 random(7);
    QByteArray text = "[1, 2, 3]\n";
    std::vector<std::shared_ptr<const TextSnapshot>> chain{std::make_shared<TextSnapshot>(text)};
    std::vector<QByteArray> texts{text};
    for (int key = 0; key < 200; ++key) {
        std::vector<Edit> edits;
        QByteArray working = text;
        for (int part = 0; part < 1 + int(random() % 3); ++part) {
            const qsizetype position = qsizetype(random() % (working.size() + 1));
            // Ranges from 0 to what is left after the position: with 10 bytes and position 8 it is
            // 0, 1 or 2.
            const qsizetype removed =
                random() % 3 == 0 ? qsizetype(random() % (working.size() - position + 1)) : 0;
            const QByteArray inserted =
                random() % 4 == 0 ? QByteArray() : QByteArray(1 + random() % 4, 'a' + key % 26);
            edits.push_back({position, removed, inserted});
            // The next part of this key is placed in the text this one leaves, so working has to
            // follow each edit.
            working = applied(working, {edits.back()});
        }
        chain.push_back(edited(chain.back(), text, std::move(edits)));
        texts.push_back(text);
        // Keys 0, 37, 74 and so on are read at once, so the final pass meets a mix of read and
        // unread links.
        if (key % 37 == 0) { // a run now and then builds the newest text
            EXPECT_EQ(chain.back()->bytes(), text);
        }
    }
    std::weak_ptr<const TextSnapshot> early = chain[3];
    // Goes from the newest link to the oldest. The index is unsigned, so it is compared before it
    // is decremented and the body still sees 0.
    for (size_t i = chain.size(); i-- > 0;)
        EXPECT_EQ(chain[i]->bytes(), texts[i]) << i;
    // Drops the test's own pointers to the links between first and last, so early stays alive only
    // if a snapshot still holds it.
    chain.erase(chain.begin() + 1, chain.end() - 1);
    EXPECT_TRUE(early.expired()); // the last one, built, holds no earlier link
    EXPECT_EQ(chain.back()->bytes(), text);
}

// A link a keystroke over a long session: read, the chain gives its text (each key is looked
// for where the last one was); unread, it goes without a stack frame per link.
TEST(TextSnapshot, AVeryLongChainIsReadAndLetGoOf) {
    // Before each key the text has size bytes, so an insertion at offset size appends and the new
    // length is size + 1.
    const auto typed = [](int keys) {
        auto chain = std::make_shared<const TextSnapshot>(QByteArray("x"));
        for (qsizetype size = 1; size <= keys; ++size)
            chain = std::make_shared<const TextSnapshot>(chain, std::vector<Edit>{{size, 0, "y"}}, size + 1);
        return chain;
    };
    EXPECT_EQ(typed(300'000)->bytes(), "x" + QByteArray(300'000, 'y'));
    std::shared_ptr<const TextSnapshot> unread = typed(300'000);
    unread.reset();
}

TEST(TextSnapshot, ThreadsReadingOneChainAtOnceGetTheSameText) {
    QByteArray text(4'000'000, 'x');
    auto snapshot = std::make_shared<const TextSnapshot>(text);
    for (int key = 0; key < 50; ++key)
        snapshot = edited(snapshot, text, {{qsizetype(key * 1000), 1, "key"}});
    // The middle link is read directly and also lies behind the newest one, so the readers meet on
    // shared links as well as on the same snapshot.
    const std::shared_ptr<const TextSnapshot> middle = snapshot;
    for (int key = 0; key < 50; ++key)
        snapshot = edited(snapshot, text, {{qsizetype(key * 3), 0, "\n"}});
    const QList<std::shared_ptr<const TextSnapshot>> readers{snapshot, middle, snapshot, middle, snapshot};
    const QList<QByteArray> read = QtConcurrent::blockingMapped(
        readers, [](const std::shared_ptr<const TextSnapshot>& s) { return s->bytes(); });
    EXPECT_EQ(read[0], text);
    EXPECT_EQ(read[0].constData(), read[2].constData()); // built once
    // By now text has moved on past the middle link, so that one is checked by its size and
    // against its second reader.
    EXPECT_EQ(read[1].size(), middle->size());
    EXPECT_EQ(read[1], read[3]);
}
