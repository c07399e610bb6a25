#include "Groundwork/FileRead.h"

#include "Groundwork/FileDescriptor.h"
#include "Groundwork/NativePath.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <simdjson.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileReadFailure failure(FileReadFailure::Kind kind, const QString& message) {
    return {kind, message};
}

QString fileSubject(const QString& name) {
    return QStringLiteral("The file \"%1\"").arg(name);
}

QString standardInputSubject() {
    return QStringLiteral("Standard input");
}

// `subject` begins the sentence: `The file "a.json"`, or `Standard input`.
FileReadFailure tooLargeFailure(const QString& subject, qint64 maxBytes) {
    return failure(
        FileReadFailure::Kind::tooLarge,
        QStringLiteral("%1 is larger than %2.")
            .arg(subject, QLocale::system().formattedDataSize(maxBytes, 1, QLocale::DataSizeSIFormat)));
}

// Reads `fd` to its end rather than trusting a size: a file may grow, some regular files
// (under /proc) report no size at all, and a pipe has none. Past `maxBytes` the read fails.
std::optional<FileReadFailure> readToEnd(int fd, const QString& subject, qint64 maxBytes, QByteArray& bytes) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            bytes.clear();
            return failure(FileReadFailure::Kind::unreadable,
                           QStringLiteral("%1 could not be read: %2")
                               .arg(subject, QString::fromLocal8Bit(std::strerror(error))));
        }
        if (got == 0)
            return std::nullopt;
        if (bytes.size() + got > maxBytes) {
            bytes.clear();
            return tooLargeFailure(subject, maxBytes);
        }
        bytes.append(buffer, qsizetype(got));
    }
}

// What stands behind `fd` (filled into `info`) is read only when it is a regular file of at
// most `maxBytes`.
std::optional<FileReadFailure> checkRegularFile(int fd, const QString& name, qint64 maxBytes,
                                                struct stat& info) {
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return failure(FileReadFailure::Kind::notRegular,
                       QStringLiteral("\"%1\" is not a regular file.").arg(name));
    if (info.st_size > maxBytes)
        return tooLargeFailure(fileSubject(name), maxBytes);
    return std::nullopt;
}

// Why a file could not be opened, from the open's errno.
FileReadFailure openFailure(const QString& name, int error) {
    if (error == ENOENT || error == ENOTDIR)
        return {FileReadFailure::Kind::missing, QStringLiteral("The file \"%1\" does not exist.").arg(name)};
    return {FileReadFailure::Kind::unreadable, QStringLiteral("The file \"%1\" could not be opened: %2")
                                                   .arg(name, QString::fromLocal8Bit(std::strerror(error)))};
}

} // namespace

bool isRegularFile(const QString& path) {
    struct stat info {};
    return ::stat(encodeNativePath(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// `name` is `path` as the user is shown it; `path` is relative to the folder open at `folder`.
std::optional<FileReadFailure> readRegularFileIn(int folder, const QString& path, const QString& name,
                                                 qint64 maxBytes, QByteArray& bytes) {
    bytes.clear();
    // O_NONBLOCK so that opening a FIFO cannot hang; the type is then checked on the open
    // descriptor, so the file cannot be swapped between the check and the read.
    const FileDescriptor file(
        ::openat(folder, encodeNativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.isOpen())
        return openFailure(name, errno);
    struct stat info {};
    if (auto refused = checkRegularFile(file.get(), name, maxBytes, info))
        return refused;

    // Room for simdjson's padding, so that a large input is parsed in place, without a copy.
    bytes.reserve(qsizetype(info.st_size) + qsizetype(simdjson::SIMDJSON_PADDING));
    return readToEnd(file.get(), fileSubject(name), maxBytes, bytes);
}

} // namespace

std::optional<FileReadFailure> readRegularFile(const QString& path, qint64 maxBytes, QByteArray& bytes) {
    return readRegularFileIn(AT_FDCWD, path, readableFileName(path), maxBytes, bytes);
}

std::optional<FileReadFailure> readRegularFileAt(int folder, const QString& name, qint64 maxBytes,
                                                 QByteArray& bytes) {
    return readRegularFileIn(folder, name, readableFileName(name), maxBytes, bytes);
}

std::optional<FileReadFailure> readStandardInput(qint64 maxBytes, QByteArray& bytes) {
    bytes.clear();
    return readToEnd(STDIN_FILENO, standardInputSubject(), maxBytes, bytes);
}

qint64 physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return qint64(4) * 1024 * 1024 * 1024;
    return qint64(pages) * qint64(pageSize);
}

qint64 inputLimitFor(qint64 physicalMemory) {
    return std::max<qint64>(0, physicalMemory) / 2 / kMemoryPerInputByte;
}

qint64 inputFileLimit() {
    return inputLimitFor(physicalMemoryBytes());
}

MappedFile::~MappedFile() {
    if (m_base)
        ::munmap(m_base, m_length);
}

QByteArray MappedFile::bytes() const {
    return QByteArray::fromRawData(m_base, qsizetype(m_size));
}

const char* givePagesBack(const char* from, const char* to) {
    static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(from) + page - 1) / page * page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(to) / page * page;
    if (end <= start)
        return from;
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    return from + (end - reinterpret_cast<uintptr_t>(from));
}

bool MappedFile::isValidUtf8() const {
    // The check reads the file into a small buffer instead of through the mapping: on a
    // virtual machine a page faulted in costs several times what copying it costs, and the
    // mapping's pages are faulted in once more by the parse that follows.
    char buffer[1 << 16];
    const size_t size = size_t(m_size);
    size_t at = 0;
    while (at < size) {
        const ssize_t got = ::pread(m_file.get(), buffer, std::min(sizeof buffer, size - at), off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size_t end = size_t(got);
        // A piece ends before a lead byte or an ASCII byte, never inside a character: the
        // bytes from that byte on are read again with the next piece.
        if (at + end < size) {
            --end;
            while (end > 0 && end + 4 > size_t(got) &&
                   (static_cast<unsigned char>(buffer[end]) & 0xC0) == 0x80)
                --end;
            if (end == 0)
                break;
        }
        if (!simdjson::validate_utf8(buffer, end))
            return false;
        at += end;
    }
    // What the descriptor did not give (a file shortened meanwhile) is checked where the parse
    // reads it, in the mapping, its pages handed back as it goes.
    const char* checkedPages = m_base + at;
    const size_t piece = size_t(1) << 20;
    while (at < size) {
        size_t end = std::min(size, at + piece);
        while (end < size && (static_cast<unsigned char>(m_base[end]) & 0xC0) == 0x80 && end > at + piece - 4)
            --end;
        if (!simdjson::validate_utf8(m_base + at, end - at))
            return false;
        checkedPages = givePagesBack(checkedPages, m_base + end);
        at = end;
    }
    return true;
}

bool MappedFile::map(int fd, qint64 size) {
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t length = (size_t(size) + simdjson::SIMDJSON_PADDING + page - 1) / page * page;
    // Zero pages first, the file over their start: the padding after the text is readable
    // whether or not the file's last page has room for it.
    void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return false;
    if (size > 0 && ::mmap(base, size_t(size), PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
        ::munmap(base, length);
        return false;
    }
    m_base = static_cast<char*>(base);
    m_length = length;
    m_size = size;
    m_file = FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    return true;
}

std::optional<FileReadFailure> CommandInput::open(const QString& path) {
    if (path == QLatin1String("-")) {
        m_subject = standardInputSubject();
        return std::nullopt;
    }
    const QString name = readablePath(path);
    m_subject = fileSubject(name);
    // Opened as jq opens it: a FIFO's open waits for its writer (a reader that did not wait
    // would let a writer write and go before it reads, and the bytes would be lost).
    FileDescriptor file(::open(encodeNativePath(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!file.isOpen())
        return openFailure(name, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 ||
        !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)))
        return failure(
            FileReadFailure::Kind::notRegular,
            QStringLiteral("\"%1\" is not a file, a pipe or a device that can be read.").arg(name));
    m_file = std::move(file);
    return std::nullopt;
}

int CommandInput::descriptor() const {
    return m_file.isOpen() ? m_file.get() : STDIN_FILENO;
}

bool CommandInput::map(MappedFile& mapping) const {
    // A regular file that reports no size (under /proc) has its text all the same: it is read.
    struct stat info {};
    const int fd = descriptor();
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
           ::lseek(fd, 0, SEEK_CUR) == 0 && mapping.map(fd, info.st_size);
}

FileReadFailure CommandInput::tooLarge(qint64 maxBytes) const {
    return tooLargeFailure(m_subject, maxBytes);
}

bool isValidUtf8(const QByteArray& bytes) {
    return simdjson::validate_utf8(bytes.constData(), size_t(bytes.size()));
}

QString unreadableFileName(const QString& path) {
    const QString stamped = path + QStringLiteral(".unreadable-") +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = stamped;
    for (int n = 2; QFileInfo(name).exists() || QFileInfo(name).isSymLink(); ++n)
        name = stamped + QStringLiteral("-%1").arg(n);
    return name;
}
