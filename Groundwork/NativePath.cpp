/*
 * Carries file system bytes through QString and back, and builds the path lookups, comparisons and
 * URL conversions on that. decodeNativePath turns each byte outside well-formed UTF-8 into a lone
 * low surrogate, and encodeNativePath turns it back. Paths given to the system calls are encoded
 * first, and what getcwd and realpath return is decoded, so such names survive the trip. The
 * functions share no state and can be called in any order.
 */
#include "Groundwork/NativePath.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes below 0x80 are well-formed by themselves, so only 0x80 to 0xFF need a place here: 0x80
// becomes U+DC80, 0xFF becomes U+DCFF.
constexpr char16_t kFirstKeptByte = 0xDC80;
constexpr char16_t kLastKeptByte = 0xDCFF;

// Not enough alone: the low half of a pair can fall in this range (U+1F480 is D83D DC80), so
// callers also check that no high surrogate stands before it.
bool isKeptByte(QChar c) {
    return c.unicode() >= kFirstKeptByte && c.unicode() <= kLastKeptByte;
}

// The length of the well-formed UTF-8 character at the start of `bytes`, or 0.
qsizetype utf8CharacterLength(QByteArrayView bytes) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    // The bounds test comes first, so a character cut off at the end of the bytes gives 0 instead
    // of a read past them.
    const auto continuation = [&](qsizetype i) { return i < bytes.size() && (byte(i) & 0xC0) == 0x80; };
    // Needs at least one byte; the caller's loop condition sees to that.
    const unsigned char first = byte(0);
    if (first < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
    if (first >= 0xC2 && first <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (first >= 0xE0 && first <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        // No overlong form, no surrogate.
        if ((first == 0xE0 && byte(1) < 0xA0) || (first == 0xED && byte(1) >= 0xA0))
            return 0;
        return 3;
    }
    if (first >= 0xF0 && first <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        // Below F0 90 the form is overlong; from F4 90 on it lies past U+10FFFF.
        if ((first == 0xF0 && byte(1) < 0x90) || (first == 0xF4 && byte(1) >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

} // namespace

// Tries the whole text strictly first and goes character by character only on an error: 61 FF 62
// becomes "a", U+DCFF, "b".
QString decodeNativePath(QByteArrayView bytes) {
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = strict(bytes);
    if (!strict.hasError())
        return text;
    text.clear();
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype length = utf8CharacterLength(bytes.sliced(at));
        if (length == 0) {
            // The base works out as 0xDC00. Without the unsigned cast, a signed char 0xFF would
            // count as -1 and give 0xDBFF.
            text += QChar(char16_t(kFirstKeptByte - 0x80 + static_cast<unsigned char>(bytes[at])));
            // Moves by one byte only, so the rest of a broken sequence is judged afresh: in E2 82
            // 41 the first two are kept singly and 41 is still "A".
            ++at;
        } else {
            text += QString::fromUtf8(bytes.sliced(at, length));
            at += length;
        }
    }
    return text;
}

QStringList nativeArguments(int argc, char* argv[], int first) {
    QStringList arguments;
    for (int i = first; i < argc; ++i)
        arguments << decodeNativePath(argv[i]);
    return arguments;
}

// `from` marks the start of the text not yet written; each kept byte first flushes the run before
// it, then adds itself.
QByteArray encodeNativePath(const QString& path) {
    QByteArray bytes;
    qsizetype from = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (!isKeptByte(path[i]))
            continue;
        // A low surrogate after a high one is half of a character, not a kept byte.
        if (i > 0 && path[i - 1].isHighSurrogate())
            continue;
        bytes += QStringView(path).sliced(from, i - from).toUtf8();
        bytes += char(path[i].unicode() - kFirstKeptByte + 0x80);
        from = i + 1;
    }
    // A kept byte sets `from` to at least 1, so 0 means that none was found.
    if (from == 0)
        return path.toUtf8();
    return bytes + QStringView(path).sliced(from).toUtf8();
}

// An empty path gives the working folder.
QString absoluteNativePath(const QString& path) {
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    QByteArray folder(4096, Qt::Uninitialized);
    // ERANGE means the buffer is too small, so it doubles (4096, 8192, ...); any other failure is
    // left to Qt's idea of the working folder.
    while (!::getcwd(folder.data(), size_t(folder.size()))) {
        if (errno != ERANGE)
            return QDir::cleanPath(QDir::currentPath() + QLatin1Char('/') + path);
        folder.resize(folder.size() * 2);
    }
    // Cuts at the terminating NUL, or the buffer's unused rest would be decoded as part of the
    // name.
    folder.truncate(qsizetype(std::strlen(folder.constData())));
    return QDir::cleanPath(decodeNativePath(folder) + QLatin1Char('/') + path);
}

bool nativePathExists(const QString& path) {
    struct stat info {};
    return !path.isEmpty() && ::stat(encodeNativePath(path).constData(), &info) == 0;
}

namespace {

// The absolute path with every link in the part of it that is there resolved; the rest (names
// not there yet) follows as written.
QString resolvedNativePath(const QString& path) {
    // Takes names off the end until realpath succeeds, then puts them back in order. If /a/link
    // leads to /b and x is not there, /a/link/x/y becomes /b/x/y.
    QString there = absoluteNativePath(path);
    QStringList missing;
    for (;;) {
        if (char* resolved = ::realpath(encodeNativePath(there).constData(), nullptr)) {
            QString result = decodeNativePath(resolved);
            // realpath allocates its result when given no buffer, and the caller must free it.
            std::free(resolved);
            for (const QString& name : std::as_const(missing))
                result += (result.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + name;
            return result;
        }
        const qsizetype slash = there.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || there == QLatin1String("/"))
            return absoluteNativePath(path);
        missing.prepend(there.mid(slash + 1));
        // The parent of "/x" is "/", not the empty text that left(0) would give.
        there = slash == 0 ? QStringLiteral("/") : there.left(slash);
    }
}

} // namespace

bool isSameFile(const QString& a, const QString& b) {
    // Without this an empty path would be made absolute and compare equal to the working folder.
    if (a.isEmpty() || b.isEmpty())
        return a == b;
    struct stat first {};
    struct stat second {};
    const bool firstThere = ::stat(encodeNativePath(a).constData(), &first) == 0;
    const bool secondThere = ::stat(encodeNativePath(b).constData(), &second) == 0;
    // Inode numbers are unique only within one device, so both must match.
    if (firstThere && secondThere)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    if (firstThere || secondThere)
        return false;
    return resolvedNativePath(a) == resolvedNativePath(b);
}

QString readablePath(const QString& path) {
    QString shown = path;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (isKeptByte(shown[i]) && !(i > 0 && shown[i - 1].isHighSurrogate()))
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

QString readableFileName(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return readablePath(name.isEmpty() ? path : name);
}

QString localPathOfUrl(const QUrl& url) {
    if (!url.isLocalFile() || !url.host().isEmpty())
        return url.toLocalFile();
    // Qt reads percent-encoded bytes that are not UTF-8 as U+FFFD: the bytes decide.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return decodeNativePath(bytes);
}

QUrl urlKeepingNameBytes(const QUrl& url) {
    // U+FFFD is the sign that Qt may have lost bytes. A name that really contains that character
    // decodes to itself again.
    if (!url.isLocalFile() || !url.host().isEmpty() ||
        !url.toLocalFile().contains(QChar::ReplacementCharacter))
        return url;
    return QUrl::fromLocalFile(localPathOfUrl(url));
}

QString storedUrlText(const QUrl& url) {
    if (url.isLocalFile() && url.host().isEmpty()) {
        const QString path = url.toLocalFile();
        const QByteArray bytes = encodeNativePath(path);
        // toUtf8 cannot write a kept byte back, so a difference means that the path holds one.
        if (bytes != path.toUtf8())
            return QString::fromLatin1("file://" + bytes.toPercentEncoding("/"));
    }
    return url.toString(QUrl::FullyEncoded);
}
