#include "Kestrum/Command/RunFilterCommand.h"
#include "Kestrum/Command/RunInterruptCleanup.h"

#include "Cinder/CLIEngine.h"
#include "Cinder/LibJQDocumentCache.h"
#include "Cinder/LibJQEngine.h"
#include "Cinder/SimdjsonDocuments.h"
#include "Groundwork/FileRead.h"
#include "Groundwork/HeldPrivateFile.h"
#include "Groundwork/NativePath.h"
#include "Groundwork/PrivateTempDir.h"
#include "Kestrum/Model/EngineSelection.h"
#include "Kestrum/Platform/PreferenceStore.h"

#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

void print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    fflush(stream);
}

int usageError(FILE* err, const QString& message) {
    print(err, QStringLiteral("kestrum run-filter: %1\n%2").arg(message, runFilterUsage()));
    return 2;
}

// A mapped input file that another program shortens while it is read would end the process
// with a bus error and no word: this says what happened instead.
void reportShortenedInput(int) {
    static const char message[] = "kestrum run-filter: the input file changed while it was read\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(2);
}

// Ends a run, with either engine: a failed run prints its error, 1. A run that succeeded prints
// its output: 0, or, as jq, 2 with the reason on standard error when standard output cannot take
// it (a full disk, a closed descriptor). A reader that went away (SIGPIPE) ends the process as it
// ends jq.
int finishRun(FILE* out, FILE* err, const JQOutcome& outcome, const QByteArray& bytes) {
    if (!outcome.isSuccess()) {
        print(err, intentErrorMessage(outcome) + QLatin1Char('\n'));
        return 1;
    }
    errno = 0;
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out) == size_t(bytes.size());
    if (std::fflush(out) == 0 && written && !std::ferror(out))
        return 0;
    const int error = errno;
    print(err, QStringLiteral("kestrum run-filter: writing output failed: %1\n")
                   .arg(QString::fromLocal8Bit(std::strerror(error ? error : EIO))));
    return 2;
}

// How many bytes an input too large to be held is handed to jq's parser at a time.
constexpr qsizetype kPieceBytes = qsizetype(1) << 20;

// The pieces of an input too large to be held whole: a mapped file's text, its pages handed back
// once read; or the start of a pipe already read, then the rest of the pipe (standard input, a
// FIFO, a device) as it comes. Each piece is checked for UTF-8 on its way, so that nothing past
// where the run ends (a halt) is read.
class InputPieces {
public:
    struct Failure {
        bool notUtf8 = false;
        QString message;
    };

    InputPieces(QByteArrayView mapped, QByteArray start, bool isMapped, int descriptor)
        : m_mapped(mapped), m_isMapped(isMapped), m_pending(std::move(start)), m_descriptor(descriptor) {}

    bool next(QByteArrayView& piece, QString& why) {
        // A piece ends after a line feed where it holds one: where jq's reads of lines end
        // (input_line_number) is then known from the piece a document ends in.
        if (m_isMapped) {
            m_givenBack = givePagesBack(m_givenBack ? m_givenBack : m_mapped.data(), m_mapped.data() + m_at);
            piece = m_mapped.sliced(m_at, std::min(kPieceBytes, m_mapped.size() - m_at));
            if (m_at + piece.size() < m_mapped.size()) {
                const qsizetype lineEnd = piece.lastIndexOf('\n') + 1;
                piece = piece.first(lineEnd > 0 ? lineEnd : completeUtf8Length(piece));
            }
            m_at += piece.size();
            if (!isValidUtf8(QByteArray::fromRawData(piece.data(), piece.size())))
                return fail({true, {}}, why);
            return true;
        }
        // The start already read comes first; the bytes of a line or a character cut at a
        // piece's end go before the next piece.
        m_current = std::exchange(m_carried, {});
        m_current += std::exchange(m_pending, {});
        for (;;) {
            // A line longer than a piece is cut where a character ends.
            const qsizetype lineEnd = m_current.lastIndexOf('\n') + 1;
            const qsizetype complete = m_ended                           ? m_current.size()
                                       : lineEnd > 0                     ? lineEnd
                                       : m_current.size() >= kPieceBytes ? completeUtf8Length(m_current)
                                                                         : 0;
            if (complete > 0 || m_ended) {
                m_carried = m_current.sliced(complete);
                m_current.truncate(complete);
                break;
            }
            const qsizetype before = m_current.size();
            m_current.resize(before + kPieceBytes);
            const ssize_t got = ::read(m_descriptor, m_current.data() + before, size_t(kPieceBytes));
            m_current.resize(before + std::max<qsizetype>(got, 0));
            if (got < 0 && errno != EINTR)
                return fail({false, QString::fromLocal8Bit(std::strerror(errno))}, why);
            m_ended = got == 0;
        }
        if (!isValidUtf8(m_current))
            return fail({true, {}}, why);
        piece = m_current;
        return true;
    }

    const std::optional<Failure>& failure() const { return m_failure; }

private:
    bool fail(Failure failure, QString& why) {
        why = failure.message;
        m_failure = std::move(failure);
        return false;
    }

    // How much of `text` ends on a whole character: a last character whose bytes are not all
    // there yet is left out.
    static qsizetype completeUtf8Length(QByteArrayView text) {
        qsizetype lead = text.size();
        while (lead > 0 && lead > text.size() - 4 &&
               (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
            --lead;
        if (lead == 0)
            return text.size();
        const auto first = static_cast<unsigned char>(text[lead - 1]);
        const qsizetype length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        return text.size() - (lead - 1) < length ? lead - 1 : text.size();
    }

    QByteArrayView m_mapped;
    qsizetype m_at = 0;
    const char* m_givenBack = nullptr;
    bool m_isMapped;
    QByteArray m_pending;
    QByteArray m_current;
    QByteArray m_carried;
    int m_descriptor;
    bool m_ended = false;
    std::optional<Failure> m_failure;
};

std::optional<QString> engineExecutable() {
    const auto preferences = PreferenceStore::open();
    if (EngineSelection::stored(*preferences) == EngineSelection{EngineSelection::appleJQ})
        return CLIEngine::appleJQPath();
    return std::nullopt;
}

// The system jq run on the file at `path`, named to it or read as its standard input; `cleanup`
// kills it when a signal ends the program.
JQOutcome runSystemJQ(const QString& filter, const QString& path, const QString& jqExecutable,
                      const JQOptions& options, QByteArray* standardOutput, RunInterruptCleanup& cleanup,
                      CLIEngine::InputFile inputFile) {
    const QString program = filter.isEmpty() ? QStringLiteral(".") : filter;
    return CLIEngine::run(
        program, path, options, jqExecutable,
        [&cleanup](std::shared_ptr<CLIRunHandle> handle) { cleanup.setChild(handle->processId()); },
        standardOutput, inputFile);
}

} // namespace

QString runFilterUsage() {
    return QStringLiteral("usage: kestrum run-filter [--compact] [--raw] [--sort-keys] FILTER FILE\n"
                          "       FILE may be - for standard input; -- ends the options.\n");
}

JQOutcome runIntentFilter(const QString& filter, const QByteArray& bytes, const QString& jqExecutable,
                          const JQOptions& options, QByteArray* standardOutput) {
    QString error;
    const QString folder = privateTempDirectory(&error);
    if (folder.isEmpty())
        return JQOutcome::error(QStringLiteral("Could not stage JSON for jq: ") + error);
    const QString path =
        folder +
        QStringLiteral("/jqintent-%1.json").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // Ready before the file is, so that an interrupt never leaves a copy of the input behind.
    RunInterruptCleanup cleanup(path);
    HeldPrivateFile staging(path);
    if (!staging.write(bytes, &error))
        return JQOutcome::error(QStringLiteral("Could not stage JSON for jq: ") + error);
    // The bytes have no name of their own: jq reads them as its standard input, so that
    // input_filename gives what jq gives for a pipe, never the private staging name.
    return runSystemJQ(filter, staging.path(), jqExecutable, options, standardOutput, cleanup,
                       CLIEngine::InputFile::standardInput);
}

JQOutcome runSystemJQOnFile(const QString& filter, const QString& path, const QString& jqExecutable,
                            const JQOptions& options, QByteArray* standardOutput) {
    RunInterruptCleanup cleanup;
    return runSystemJQ(filter, path, jqExecutable, options, standardOutput, cleanup,
                       CLIEngine::InputFile::named);
}

QString intentErrorMessage(const JQOutcome& outcome) {
    if (outcome.isCancelled())
        return QStringLiteral("The jq run was cancelled.");
    return QStringLiteral("jq error: ") + outcome.text;
}

std::optional<QString> parseRunFilterArguments(const QStringList& arguments, JQOptions& options,
                                               QStringList& positional) {
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        if (!optionsEnded && argument == QLatin1String("--"))
            optionsEnded = true;
        else if (!optionsEnded && argument == QLatin1String("--compact"))
            options.compact = true;
        else if (!optionsEnded && argument == QLatin1String("--raw"))
            options.raw = true;
        else if (!optionsEnded && argument == QLatin1String("--sort-keys"))
            options.sortKeys = true;
        else if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument != QLatin1String("-"))
            return QStringLiteral("unknown option %1").arg(argument);
        else
            positional << argument;
    }
    if (positional.size() != 2)
        return QStringLiteral("expected a filter and a file");
    return std::nullopt;
}

int runFilterCommand(const QStringList& arguments, FILE* out, FILE* err) {
    return runFilterCommand(arguments, out, err, inputFileLimit());
}

int runFilterCommand(const QStringList& arguments, FILE* out, FILE* err, qint64 inputLimit) {
    JQOptions options;
    QStringList positional;
    if (const std::optional<QString> error = parseRunFilterArguments(arguments, options, positional))
        return usageError(err, *error);

    // The file is opened by its bytes, which need not be UTF-8, and named readably.
    const QString& path = positional[1];
    const QString shownPath = readablePath(path);
    // A filter's bytes that are not UTF-8 reach jq as U+FFFD.
    const QString filter = readablePath(positional[0]);
    // A file (or a file given as standard input) is mapped, not copied, whatever its size. A pipe
    // (standard input, or a FIFO or device named as the file) that begins with JSON Lines is read
    // on a piece at a time as it runs; one that does not is read whole up to the limit (a
    // document larger than the limit could not run anyway), and past it read on a piece at a
    // time too.
    CommandInput input;
    MappedFile mapping;
    QByteArray bytes;
    bool whole = true;
    std::optional<FileReadFailure> failure = input.open(path);
    if (!failure)
        failure = input.mapOrRead(std::min(inputLimit, kPieceBytes), mapping, bytes, whole);
    // The system jq is handed a copy of the whole input: it reads the pipe whole in any case.
    const std::optional<QString> executable = engineExecutable();
    if (!failure && !whole && inputLimit > kPieceBytes && (executable || !looksLikeDocumentsPerLine(bytes)))
        failure = input.readUpTo(inputLimit, bytes, whole);
    if (failure) {
        print(err,
              QStringLiteral("kestrum run-filter: cannot read %1: %2\n").arg(shownPath, failure->message));
        return 2;
    }
    if (mapping.isMapped()) {
        std::signal(SIGBUS, reportShortenedInput);
        bytes = mapping.bytes();
    }
    // What cannot be held at once is run a document at a time, in process; the system jq is
    // handed a private copy of the input, which is held whole, so it is refused before any check.
    const bool streamed = !whole || bytes.size() > inputLimit;
    if (executable && streamed) {
        print(err, QStringLiteral("kestrum run-filter: cannot read %1: %2\n")
                       .arg(shownPath, input.tooLarge(inputLimit).message));
        return 2;
    }
    // A text run a document at a time is checked a piece at a time as it is read.
    if (whole && !streamed && (mapping.isMapped() ? !mapping.isValidUtf8() : !isValidUtf8(bytes))) {
        print(err, QStringLiteral("kestrum run-filter: %1 is not UTF-8 text\n").arg(shownPath));
        return 2;
    }

    if (executable) {
        // A regular file is named to jq as the user named it, so that input_filename gives what
        // jq run on it gives; jq reads it itself (the checks above were of the same file, and
        // jq's memory is bounded by the run budget whatever it finds there). Standard input, and
        // a name that cannot reach jq as its bytes, are handed over as a private copy.
        const bool named = path != QLatin1String("-") && mapping.isMapped() &&
                           QFile::encodeName(path) == encodeNativePath(path);
        // What jq printed is printed as it is: each output followed by one line feed, and
        // nothing for a filter that gives no output.
        QByteArray standardOutput;
        const JQOutcome outcome = named
                                      ? runSystemJQOnFile(filter, path, *executable, options, &standardOutput)
                                      : runIntentFilter(filter, bytes, *executable, options, &standardOutput);
        return finishRun(out, err, outcome, standardOutput);
    }
    // In process, the output stays jq's UTF-8 bytes, printed only once every document has run,
    // and the run's memory is left for the exit (the caller ends the process with _exit).
    const QString program = filter.isEmpty() ? QStringLiteral(".") : filter;
    // input_filename gives the name as jq gives it: the file's as given, by its bytes.
    const QByteArray inputName = path == QLatin1String("-") ? QByteArray("<stdin>") : encodeNativePath(path);
    QByteArray output;
    std::optional<InputPieces> pieces;
    if (streamed)
        pieces.emplace(mapping.isMapped() ? QByteArrayView(bytes) : QByteArrayView(), std::move(bytes),
                       mapping.isMapped(), input.descriptor());
    const JQOutcome outcome =
        pieces ? LibJQEngine::runStreamForExit(
                     program,
                     [&pieces](QByteArrayView& piece, QString& why) { return pieces->next(piece, why); },
                     inputLimit, inputName, options, output)
               : LibJQEngine::runForExit(
                     program, mapping.isMapped() ? JQInput::mappedText(bytes) : JQInput::utf8Text(bytes),
                     inputName, options, output);
    if (pieces && pieces->failure()) {
        const InputPieces::Failure& failure = *pieces->failure();
        if (failure.notUtf8)
            print(err, QStringLiteral("kestrum run-filter: %1 is not UTF-8 text\n").arg(shownPath));
        else
            print(err,
                  QStringLiteral("kestrum run-filter: cannot read %1: %2\n").arg(shownPath, failure.message));
        return 2;
    }
    return finishRun(out, err, outcome, output);
}

std::optional<QByteArray> tunablesWithHugePages(const char* current) {
    static const QByteArray setting = "glibc.malloc.hugetlb=1";
    const QByteArray existing(current ? current : "");
    if (existing.isEmpty())
        return setting;
    for (const QByteArray& tunable : existing.split(':')) {
        if (tunable.startsWith("glibc.malloc.hugetlb="))
            return std::nullopt;
    }
    return existing + ':' + setting;
}

bool looksLikeDocumentsPerLine(QByteArrayView head) {
    // An array or object that goes on past its first line is one document, even when its
    // members sit a line each at the first column.
    const qsizetype first =
        std::find_if_not(head.begin(), head.end(),
                         [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }) -
        head.begin();
    if (first < head.size() && (head[first] == '[' || head[first] == '{') &&
        !arrayOrObjectEndsOnItsLine(std::string_view(head.data() + first, size_t(head.size() - first))))
        return false;
    qsizetype at = head.indexOf('\n');
    if (at < 0)
        return false;
    while (at < head.size() && (head[at] == '\n' || head[at] == '\r'))
        ++at;
    return at < head.size() && head[at] != ' ' && head[at] != '\t';
}

void holdClosedStandardDescriptors() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

namespace {

// Carries the user's GLIBC_TUNABLES over the second start: "=" and its value, or empty when it
// was not set.
constexpr char kTunablesBeforeRestart[] = "KESTRUM_TUNABLES_BEFORE_RESTART";

} // namespace

void restartWithHugePagesForLargeInput(int argc, char* argv[]) {
    // The second start: malloc read its tunables as the process began, so the filter ($ENV, env)
    // and anything the run starts see the environment as the user set it.
    if (const char* before = ::getenv(kTunablesBeforeRestart)) {
        if (before[0] == '=')
            ::setenv("GLIBC_TUNABLES", before + 1, 1);
        else
            ::unsetenv("GLIBC_TUNABLES");
        ::unsetenv(kTunablesBeforeRestart);
        return;
    }
    if (argc < 3 || std::strcmp(argv[1], "run-filter") != 0)
        return;
    // Already started with huge pages, or the user chose about them: nothing more to find out.
    const char* current = ::getenv("GLIBC_TUNABLES");
    const std::optional<QByteArray> tunables = tunablesWithHugePages(current);
    if (!tunables)
        return;
    // The input as runFilterCommand reads it; bad arguments are left for it to report.
    const QStringList arguments = nativeArguments(argc, argv, 2);
    JQOptions options;
    QStringList positional;
    if (parseRunFilterArguments(arguments, options, positional))
        return;
    const QByteArray inputPath = encodeNativePath(positional[1]);
    const char* input = inputPath.constData();
    const bool standardInput = std::strcmp(input, "-") == 0;
    struct stat info {};
    const int status = standardInput ? ::fstat(STDIN_FILENO, &info) : ::stat(input, &info);
    if (status != 0 || !S_ISREG(info.st_mode))
        return;
    // Standard input is read from where the stream was handed over, which need not be the
    // file's start: the size and the sample are those of what is left.
    const off_t start = standardInput ? ::lseek(STDIN_FILENO, 0, SEEK_CUR) : 0;
    if (start < 0 || info.st_size - start < kHugePagesInputBytes)
        return;
    char head[1 << 16];
    const int fd = standardInput ? STDIN_FILENO : ::open(input, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    const ssize_t got = ::pread(fd, head, sizeof head, start);
    if (fd != STDIN_FILENO)
        ::close(fd);
    if (got > 0 && looksLikeDocumentsPerLine(QByteArrayView(head, got)))
        return;
    // Huge pages serve jq's values in this process: the system jq, when chosen, runs in a
    // process of its own, which should not be given the tunables either.
    if (engineExecutable())
        return;
    const std::optional<QByteArray> previous = current ? std::optional<QByteArray>(current) : std::nullopt;
    ::setenv(kTunablesBeforeRestart, previous ? ("=" + *previous).constData() : "", 1);
    ::setenv("GLIBC_TUNABLES", tunables->constData(), 1);
    ::execv("/proc/self/exe", argv);
    // Could not start again: go on without huge pages, with the environment as it was.
    ::unsetenv(kTunablesBeforeRestart);
    if (previous)
        ::setenv("GLIBC_TUNABLES", previous->constData(), 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
}
