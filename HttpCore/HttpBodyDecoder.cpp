#include "HttpCore/HttpBodyDecoder.h"

#include <zlib.h>

struct HttpBodyDecoder::Stream {
    z_stream z{};
    bool open = false;
    ~Stream() {
        if (open)
            inflateEnd(&z);
    }
};

std::optional<HttpBodyDecoder::Coding> HttpBodyDecoder::codingFor(const QByteArray& contentEncoding) {
    const QByteArray name = contentEncoding.trimmed().toLower();
    if (name.isEmpty() || name == "identity")
        return Coding::identity;
    if (name == "gzip" || name == "x-gzip")
        return Coding::gzip;
    if (name == "deflate")
        return Coding::deflate;
    return std::nullopt;
}

HttpBodyDecoder::HttpBodyDecoder(Coding coding) : m_coding(coding) {}

HttpBodyDecoder::~HttpBodyDecoder() = default;

bool HttpBodyDecoder::start() {
    // gzip: its own header only. deflate: HTTP means a zlib stream, but some servers send the
    // bare deflate data; the first two bytes tell which (a zlib header is a multiple of 31).
    int windowBits = 15 + 16;
    if (m_coding == Coding::deflate) {
        const auto first = uchar(m_pending.at(0));
        const auto second = uchar(m_pending.at(1));
        const bool zlibHeader = (first & 0x0f) == Z_DEFLATED && (first * 256 + second) % 31 == 0;
        windowBits = zlibHeader ? 15 : -15;
    }
    m_stream = std::make_unique<Stream>();
    m_stream->open = inflateInit2(&m_stream->z, windowBits) == Z_OK;
    return m_stream->open;
}

bool HttpBodyDecoder::feed(const QByteArray& chunk, QByteArray& out, qint64 limit) {
    if (m_coding == Coding::identity) {
        out.append(chunk);
        return true;
    }
    if (m_damaged)
        return false;
    if (chunk.isEmpty())
        return true;
    m_fed = true;
    m_pending.append(chunk);
    if (!m_stream) {
        if (m_pending.size() < 2)
            return true;
        if (!start()) {
            m_damaged = true;
            return false;
        }
    }
    const QByteArray input = std::exchange(m_pending, {});
    z_stream& z = m_stream->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    z.avail_in = uInt(input.size());
    char buffer[64 * 1024];
    // Rounds until the input is used up and zlib holds no more output for a full buffer.
    bool more = true;
    while (more && out.size() <= limit) {
        if (m_ended) {
            if (z.avail_in == 0)
                break;
            // Another gzip member may follow the first; anything else is damage.
            if (m_coding != Coding::gzip || inflateReset(&z) != Z_OK) {
                m_damaged = true;
                return false;
            }
            m_ended = false;
        }
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        const int status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        if (status == Z_STREAM_END) {
            m_ended = true;
        } else if (status == Z_BUF_ERROR) {
            break; // nothing more until further input
        } else if (status != Z_OK) {
            m_damaged = true;
            return false;
        }
        more = z.avail_in > 0 || z.avail_out == 0;
    }
    // Past the limit the caller stops; keep what zlib has not taken so no pointer dangles.
    if (z.avail_in > 0)
        m_pending = input.right(qsizetype(z.avail_in));
    z.next_in = nullptr;
    z.avail_in = 0;
    return true;
}

bool HttpBodyDecoder::isComplete() const {
    if (m_coding == Coding::identity || !m_fed)
        return true;
    return !m_damaged && m_ended && m_pending.isEmpty();
}
