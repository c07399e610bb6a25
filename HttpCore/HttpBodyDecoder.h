#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

// Decodes a response body in the content coding its server named, as the bytes arrive, so
// that a body is capped by what it becomes, not by what was sent (a few hundred kilobytes of
// gzip can hold gigabytes). A stream that is damaged, cut short or followed by other bytes
// does not decode.
class HttpBodyDecoder {
public:
    enum class Coding { identity, gzip, deflate };

    // The coding a Content-Encoding value names; none for one this class cannot decode
    // (br, zstd, compress, a list of several).
    static std::optional<Coding> codingFor(const QByteArray& contentEncoding);

    explicit HttpBodyDecoder(Coding coding);
    ~HttpBodyDecoder();
    HttpBodyDecoder(const HttpBodyDecoder&) = delete;
    HttpBodyDecoder& operator=(const HttpBodyDecoder&) = delete;

    // Appends what `chunk` decodes to to `out`, stopping once `out` holds more than `limit`
    // bytes. False when the stream is damaged.
    bool feed(const QByteArray& chunk, QByteArray& out, qint64 limit);
    // Whether the bytes fed so far end where the stream ends (true for no bytes at all).
    bool isComplete() const;

private:
    struct Stream;
    bool start();

    Coding m_coding;
    std::unique_ptr<Stream> m_stream;
    QByteArray m_pending; // the first bytes of a deflate body, until its format is known
    bool m_fed = false;
    bool m_ended = false;
    bool m_damaged = false;
};
