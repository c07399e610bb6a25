/*
 * Runs compressed and plain bodies through the decoder and checks what comes out, whether the
 * bytes were accepted and whether the stream reached its end. The tests go through one helper that
 * cuts the body into pieces, so that a result can be shown not to depend on where the cuts fall.
 * Acceptance and completeness are separate answers: a body that stops early is accepted but not
 * complete.
 */
#include "HttpCore/HttpBodyDecoder.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using testsupport::compressed;

namespace {

// `accepted` is the answer to the last piece fed, and `complete` is asked once after it.
struct Fed {
    QByteArray out;
    bool accepted = true;
    bool complete = false;
};

// Feeds `body` in pieces of `piece` bytes (the network cuts a body anywhere).
Fed feed(HttpBodyDecoder::Coding coding, const QByteArray& body, qsizetype piece, qint64 limit = 1 << 30) {
    HttpBodyDecoder decoder(coding);
    Fed fed;
    // Stops at the first refusal or once the output is past the limit. A body of 10 bytes in
    // pieces of 7 is fed as 7 and then 3; an empty body is not fed at all and stays accepted.
    for (qsizetype at = 0; at < body.size() && fed.accepted && fed.out.size() <= limit; at += piece)
        fed.accepted = decoder.feed(body.mid(at, piece), fed.out, limit);
    fed.complete = decoder.isComplete();
    return fed;
}

// 31 bytes repeated 2,000 times, so 62,000 bytes of text.
const QByteArray kText = QByteArray("{\"k\": \"value\", \"n\": [1, 2, 3]}\n").repeated(2000);

} // namespace

TEST(HttpBodyDecoder, CodingNames) {
    using Coding = HttpBodyDecoder::Coding;
    EXPECT_EQ(HttpBodyDecoder::codingFor(""), Coding::identity);
    EXPECT_EQ(HttpBodyDecoder::codingFor(" Identity "), Coding::identity);
    EXPECT_EQ(HttpBodyDecoder::codingFor("GZIP"), Coding::gzip);
    EXPECT_EQ(HttpBodyDecoder::codingFor("x-gzip"), Coding::gzip);
    EXPECT_EQ(HttpBodyDecoder::codingFor("deflate"), Coding::deflate);
    // A list of codings is refused even when it names just gzip, since one decoder undoes one
    // coding.
    for (const char* unknown : {"br", "zstd", "compress", "gzip, br", "gzip, gzip"})
        EXPECT_EQ(HttpBodyDecoder::codingFor(unknown), std::nullopt) << unknown;
}

// Whole streams decode to their text however the bytes are cut.
TEST(HttpBodyDecoder, WholeStreamsDecodeInAnyPieces) {
    using Coding = HttpBodyDecoder::Coding;
    const struct {
        const char* name;
        Coding coding;
        QByteArray body;
        QByteArray text;
    } cases[] = {
        {"gzip", Coding::gzip, compressed("gzip", kText), kText},
        {"two gzip members", Coding::gzip, compressed("gzip", kText) + compressed("gzip", "[]"),
         kText + "[]"},
        {"zlib deflate", Coding::deflate, compressed("deflate", kText), kText},
        {"bare deflate", Coding::deflate, compressed("raw", kText), kText},
        {"identity", Coding::identity, kText, kText},
    };
    for (const auto& c : cases) {
        // Pieces of 1 byte also cut the stream's header and trailer; the last size feeds the body
        // whole.
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(4096), c.body.size()}) {
            const Fed fed = feed(c.coding, c.body, piece);
            EXPECT_TRUE(fed.accepted) << c.name << " in pieces of " << piece;
            EXPECT_TRUE(fed.complete) << c.name << " in pieces of " << piece;
            EXPECT_TRUE(fed.out == c.text) << c.name << " in pieces of " << piece;
        }
    }
    EXPECT_TRUE(feed(Coding::gzip, {}, 1).complete) << "no body at all";
}

TEST(HttpBodyDecoder, DamagedShortOrTrailedStreamsDoNotDecode) {
    using Coding = HttpBodyDecoder::Coding;
    QByteArray damaged = compressed("gzip", kText);
    // A plain gzip header takes 10 bytes, so offset 12 lies in the compressed data and the header
    // stays readable.
    damaged.replace(12, 8, "garbage!");
    for (const qsizetype piece : {qsizetype(1), qsizetype(1000000)}) {
        EXPECT_FALSE(feed(Coding::gzip, damaged, piece).accepted) << piece;
        // A gzip trailer is a 4-byte checksum and a 4-byte length. Without the length nothing is
        // wrong yet, but the stream has not ended.
        const Fed cut = feed(Coding::gzip, compressed("gzip", kText).chopped(4), piece);
        EXPECT_TRUE(cut.accepted && !cut.complete) << piece;
        EXPECT_FALSE(feed(Coding::gzip, compressed("gzip", kText) + "junk", piece).accepted) << piece;
        EXPECT_FALSE(feed(Coding::deflate, compressed("deflate", kText) + "x", piece).accepted) << piece;
        EXPECT_FALSE(feed(Coding::gzip, "not gzip at all", piece).accepted) << piece;
    }
}

// Decoding stops soon after the limit: a bomb never comes out whole.
TEST(HttpBodyDecoder, OutputStopsPastTheLimit) {
    const QByteArray bomb = compressed("gzip", QByteArray(1000 * 1000, '\0'), 100); // 100 MB
    // The bomb goes in as one piece, so the stop has to come from inside the decoder and not from
    // the helper's loop.
    const Fed fed = feed(HttpBodyDecoder::Coding::gzip, bomb, bomb.size(), 1000 * 1000);
    EXPECT_TRUE(fed.accepted);
    // Passing the limit is not a refusal: the caller sees it by the output being larger than the
    // limit, here by at most 65,536 bytes.
    EXPECT_GT(fed.out.size(), 1000 * 1000);
    EXPECT_LE(fed.out.size(), 1000 * 1000 + 64 * 1024);
    EXPECT_FALSE(fed.complete);
}
