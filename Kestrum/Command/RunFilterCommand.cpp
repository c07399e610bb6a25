#include "Kestrum/Command/RunFilterCommand.h"

#include "Cinder/CLIEngine.h"
#include "Cinder/LibJQDocumentCache.h"
#include "Cinder/LibJQEngine.h"
#include "Cinder/SimdjsonDocuments.h"
#include "Groundwork/FileRead.h"
#include "Groundwork/NativePath.h"
#include "Kestrum/Model/EngineSelection.h"
#include "Kestrum/Platform/PreferenceStore.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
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

// Whether a reader that went away ends this process (SIGPIPE neither ignored nor blocked), as it
// ends jq; else a write to it fails with EPIPE.
bool readerGoneEndsTheProcess() {
    struct sigaction action {};
    sigset_t blocked;
    return ::sigaction(SIGPIPE, nullptr, &action) == 0 && action.sa_handler != SIG_IGN &&
           ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 && !::sigismember(&blocked, SIGPIPE);
}

void reportWriteFailure(FILE* err, int error) {
    print(err, QStringLiteral("kestrum run-filter: writing output failed: %1\n")
                   .arg(QString::fromLocal8Bit(std::strerror(error ? error : EIO))));
}

// Whether the watch of the reader (below) stands aside: once the run has ended (what is left is
// reported, and the last write meets a reader gone itself; a reader that goes after it took the
// whole output ends nothing), and once a write failed, which the run reports. Not a member: the
// watch's thread may outlive the run.
std::mutex g_writingLock;
bool g_writing = false;

// Standard output as a run prints it. While the run goes on, a reader of a pipe or socket that goes
// away is noticed at once, as a write would notice it (a writer learns of it only by writing,
// and a run holds its output back or may compute long between outputs): the process ends with
// SIGPIPE's status, or, where SIGPIPE is ignored or blocked, with the write's error, 2.
class StandardOutput {
public:
    explicit StandardOutput(FILE* out) : m_out(out) {}

    void watchReader() {
        struct stat info {};
        const int descriptor = ::fileno(m_out);
        if (descriptor < 0 || ::fstat(descriptor, &info) != 0 ||
            !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)))
            return;
        const bool signalEnds = readerGoneEndsTheProcess();
        {
            const std::lock_guard<std::mutex> guard(g_writingLock);
            g_writing = false;
        }
        std::thread([descriptor, signalEnds] {
            pollfd reader{descriptor, 0, 0};
            while (::poll(&reader, 1, -1) < 0 && errno == EINTR) {
            }
            if (!(reader.revents & (POLLERR | POLLHUP)))
                return;
            const std::lock_guard<std::mutex> guard(g_writingLock);
            if (g_writing)
                return;
            if (signalEnds)
                ::raise(SIGPIPE);
            static const char message[] = "kestrum run-filter: writing output failed: Broken pipe\n";
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
            ::_exit(2);
        }).detach();
    }

    // The run has ended: the watch stands aside.
    static void endWatch() {
        const std::lock_guard<std::mutex> guard(g_writingLock);
        g_writing = true;
    }

    // Writes `bytes` now; false, with the error kept, when standard output cannot take them (a
    // full disk, a closed descriptor, a reader gone where SIGPIPE does not end the process).
    bool write(QByteArrayView bytes) {
        if (m_error)
            return false;
        errno = 0;
        // An empty view may hold no pointer at all, which fwrite may not be given.
        const bool written = bytes.isEmpty() || std::fwrite(bytes.data(), 1, size_t(bytes.size()), m_out) ==
                                                    size_t(bytes.size());
        if (std::fflush(m_out) == 0 && written && !std::ferror(m_out))
            return true;
        m_error = errno ? errno : EIO;
        endWatch();
        return false;
    }

    int error() const { return m_error; }

private:
    FILE* m_out;
    int m_error = 0;
};

// Ends a run, with either engine: a failed run prints its error, 1 (after what of its output was
// already printed, see OutputForward). A run that succeeded prints the rest of its output: 0, or,
// as jq, 2 with the reason on standard error when standard output cannot take it (a full disk, a
// closed descriptor); so does a run stopped because standard output took no more. A reader that
// went away (SIGPIPE) ends the process as it ends jq.
int finishRun(StandardOutput& out, FILE* err, const JQOutcome& outcome, const QByteArray& bytes) {
    StandardOutput::endWatch();
    if (out.error()) {
        reportWriteFailure(err, out.error());
        return 2;
    }
    if (!outcome.isSuccess()) {
        print(err, intentErrorMessage(outcome) + QLatin1Char('\n'));
        return 1;
    }
    if (out.write(bytes))
        return 0;
    reportWriteFailure(err, out.error());
    return 2;
}

// How much output a run holds back, so that a run that fails prints only its error; an output
// larger than this is printed as it comes.
constexpr qint64 kHeldOutputBytes = qint64(1) << 20;

// How many bytes an input too large to be held is handed to jq's parser at a time.
constexpr qsizetype kPieceBytes = qsizetype(1) << 20;

// The pieces of an input run a document at a time: a mapped file's text too large to be held
// whole, its pages handed back once read; or a pipe (standard input, a FIFO, a device) as it
// comes, each piece what the reads so far gave up to the last line feed, so that every document
// complete in it runs before the program waits for more. Each piece is checked for UTF-8 on its
// way, so that nothing past where the run ends (a halt) is read.
class InputPieces {
public:
    struct Failure {
        bool notUtf8 = false;
        QString message;
    };

    InputPieces(QByteArrayView mapped, bool isMapped, int descriptor)
        : m_mapped(mapped), m_isMapped(isMapped), m_descriptor(descriptor) {}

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
        // The bytes of a line or a character cut at a piece's end go before the next piece.
        m_current = std::exchange(m_carried, {});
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

} // namespace

QString runFilterUsage() {
    return QStringLiteral("usage: kestrum run-filter [-c|--compact] [-r|--raw] [-S|--sort-keys] FILTER FILE\n"
                          "       short options may go together (-cr); FILE may be - for standard input;\n"
                          "       -- ends the options.\n");
}

QString intentErrorMessage(const JQOutcome& outcome) {
    if (outcome.isCancelled())
        return QStringLiteral("The jq run was cancelled.");
    return QStringLiteral("jq error: ") + outcome.text;
}

namespace {

// The option a long name or a short letter of run-filter stands for, as jq names them.
bool* optionFlag(JQOptions& options, QStringView name) {
    if (name == u"--compact" || name == u"c")
        return &options.compact;
    if (name == u"--raw" || name == u"r")
        return &options.raw;
    if (name == u"--sort-keys" || name == u"S")
        return &options.sortKeys;
    return nullptr;
}

// Whether jq would read `argument` as options: "-" followed by "-" or an ASCII letter. Anything
// else that starts with "-" ("-1", "-.", "-(.a)", "-" alone) is the filter or the file.
bool looksLikeOption(const QString& argument) {
    if (argument.size() < 2 || argument[0] != QLatin1Char('-'))
        return false;
    const char16_t next = argument[1].unicode();
    return next == u'-' || (next >= u'a' && next <= u'z') || (next >= u'A' && next <= u'Z');
}

// Sets the options `argument` names: a long name, or short letters alone or together ("-cr"),
// as jq takes them; false when it names anything else.
bool takeOption(const QString& argument, JQOptions& options) {
    if (argument.startsWith(QLatin1String("--"))) {
        bool* flag = optionFlag(options, argument);
        if (flag)
            *flag = true;
        return flag;
    }
    const QStringView letters = QStringView(argument).sliced(1);
    for (qsizetype at = 0; at < letters.size(); ++at) {
        bool* flag = optionFlag(options, letters.sliced(at, 1));
        if (!flag)
            return false;
        *flag = true;
    }
    return true;
}

} // namespace

std::optional<QString> parseRunFilterArguments(const QStringList& arguments, JQOptions& options,
                                               QStringList& positional) {
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        if (!optionsEnded && argument == QLatin1String("--"))
            optionsEnded = true;
        else if (!optionsEnded && looksLikeOption(argument)) {
            if (!takeOption(argument, options))
                return QStringLiteral("unknown option %1").arg(argument);
        } else {
            positional << argument;
        }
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
    const QString program = filter.isEmpty() ? QStringLiteral(".") : filter;
    // A file (or a file given as standard input) is mapped, not copied, whatever its size. A pipe
    // (standard input, or a FIFO or device named as the file) is not read ahead: its documents
    // run as they come, so that a halt ends the program whatever the writer does next.
    CommandInput input;
    MappedFile mapping;
    if (const std::optional<FileReadFailure> failure = input.open(path)) {
        print(err,
              QStringLiteral("kestrum run-filter: cannot read %1: %2\n").arg(shownPath, failure->message));
        return 2;
    }
    QByteArray bytes;
    if (input.map(mapping)) {
        std::signal(SIGBUS, reportShortenedInput);
        bytes = mapping.bytes();
    }
    // A text larger than the limit is run a document at a time, in process; the system jq may
    // take what a file's documents are allowed, so such a file is refused for it.
    const std::optional<QString> executable = engineExecutable();
    const bool streamed = !mapping.isMapped() || bytes.size() > inputLimit;
    if (executable && mapping.isMapped() && bytes.size() > inputLimit) {
        print(err, QStringLiteral("kestrum run-filter: cannot read %1: %2\n")
                       .arg(shownPath, input.tooLarge(inputLimit).message));
        return 2;
    }
    // A text run a document at a time is checked a piece at a time as it is read.
    if (!streamed && !mapping.isValidUtf8()) {
        print(err, QStringLiteral("kestrum run-filter: %1 is not UTF-8 text\n").arg(shownPath));
        return 2;
    }

    // The output is held back, and printed once the run has ended, up to kHeldOutputBytes; past
    // that it is printed as it comes, as jq prints it.
    StandardOutput standardOut(out);
    standardOut.watchReader();
    const OutputForward forward{kHeldOutputBytes,
                                [&standardOut](QByteArrayView bytes) { return standardOut.write(bytes); }};
    if (executable) {
        // jq reads the input itself, nothing of it copied. A regular file is named to jq as the
        // user named it, so that input_filename gives what jq run on it gives, with this
        // program's standard input as jq's, so that /dev/stdin and the like read for jq what they
        // read here. Standard input, a pipe or device (which jq reads as it comes, a halt ending
        // it as it ends jq run on it), and a name that cannot reach jq as its bytes are handed
        // over as jq's standard input. jq's memory is bounded by the run budget whatever it
        // finds there.
        const bool named = path != QLatin1String("-") && mapping.isMapped() &&
                           QFile::encodeName(path) == encodeNativePath(path);
        // What jq printed is printed as it is: each output followed by one line feed, and
        // nothing for a filter that gives no output.
        QByteArray standardOutput;
        const JQOutcome outcome = CLIEngine::runWithStandardInput(
            program, named ? std::optional<QString>(path) : std::nullopt,
            named ? STDIN_FILENO : input.descriptor(), options, *executable, {}, &standardOutput, &forward);
        return finishRun(standardOut, err, outcome, standardOutput);
    }
    // In process, the output stays jq's UTF-8 bytes, and the run's memory is left for the exit
    // (the caller ends the process with _exit).
    // input_filename gives the name as jq gives it: the file's as given, by its bytes.
    const QByteArray inputName = path == QLatin1String("-") ? QByteArray("<stdin>") : encodeNativePath(path);
    QByteArray output;
    std::optional<InputPieces> pieces;
    if (streamed)
        pieces.emplace(QByteArrayView(bytes), mapping.isMapped(), input.descriptor());
    const JQOutcome outcome =
        pieces ? LibJQEngine::runStreamForExit(
                     program,
                     [&pieces](QByteArrayView& piece, QString& why) { return pieces->next(piece, why); },
                     inputLimit, inputName, options, output, &forward)
               : LibJQEngine::runForExit(program, JQInput::mappedText(bytes), inputName, options, output,
                                         &forward);
    if (pieces && pieces->failure()) {
        StandardOutput::endWatch();
        const InputPieces::Failure& failure = *pieces->failure();
        if (failure.notUtf8)
            print(err, QStringLiteral("kestrum run-filter: %1 is not UTF-8 text\n").arg(shownPath));
        else
            print(err,
                  QStringLiteral("kestrum run-filter: cannot read %1: %2\n").arg(shownPath, failure.message));
        return 2;
    }
    return finishRun(standardOut, err, outcome, output);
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

// Carries the user's GLIBC_TUNABLES over the second start: the identity of the process that set
// it, then "=" and the user's value, or nothing more when it was not set.
constexpr char kTunablesBeforeRestart[] = "KESTRUM_TUNABLES_BEFORE_RESTART";

// This process as no other can be: its id and its start time (clock ticks since boot), both of
// which an execv keeps, so that a start can tell its own restart's marker from one it inherited
// or was handed (a process id alone may be reused); empty when /proc cannot tell.
std::string processIdentity() {
    char stat[1024];
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t got = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (got <= 0)
        return {};
    stat[got] = '\0';
    // The command name, in parentheses, may hold spaces and parentheses itself: the fields
    // after it start past the last ')'. The start time is the 22nd field, the 20th after it.
    const char* field = std::strrchr(stat, ')');
    for (int skipped = 0; field && skipped < 20; ++skipped)
        field = std::strchr(field + 1, ' ');
    if (!field)
        return {};
    const std::string startTime(field + 1, std::strcspn(field + 1, " "));
    if (startTime.empty() || startTime.find_first_not_of("0123456789") != std::string::npos)
        return {};
    return std::to_string(::getpid()) + ':' + startTime;
}

} // namespace

bool restoreUsersTunables() {
    const char* marker = ::getenv(kTunablesBeforeRestart);
    if (!marker)
        return false;
    // Only this process's own restart set it; any other is the environment's, left as it is.
    const std::string identity = processIdentity();
    const size_t length = identity.size();
    if (identity.empty() || std::strncmp(marker, identity.c_str(), length) != 0 ||
        (marker[length] != '\0' && marker[length] != '='))
        return false;
    if (marker[length] == '=')
        ::setenv("GLIBC_TUNABLES", marker + length + 1, 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
    ::unsetenv(kTunablesBeforeRestart);
    return true;
}

bool askHugePagesForNextStart() {
    const char* current = ::getenv("GLIBC_TUNABLES");
    const std::optional<QByteArray> tunables = tunablesWithHugePages(current);
    const std::string identity = processIdentity();
    // Without an identity the next start could not take the user's value back.
    if (!tunables || identity.empty())
        return false;
    ::setenv(kTunablesBeforeRestart, current ? (identity + '=' + current).c_str() : identity.c_str(), 1);
    ::setenv("GLIBC_TUNABLES", tunables->constData(), 1);
    return true;
}

void restartWithHugePagesForLargeInput(int argc, char* argv[]) {
    // The second start: malloc read its tunables as the process began, so the filter ($ENV, env)
    // and anything the run starts see the environment as the user set it.
    if (restoreUsersTunables())
        return;
    if (argc < 3 || std::strcmp(argv[1], "run-filter") != 0)
        return;
    // Already started with huge pages, or the user chose about them: nothing more to find out.
    if (!tunablesWithHugePages(::getenv("GLIBC_TUNABLES")))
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
    askHugePagesForNextStart();
    ::execv("/proc/self/exe", argv);
    // Could not start again: go on without huge pages, with the environment as it was.
    restoreUsersTunables();
}

bool namesLargeFile(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        struct stat info {};
        if (::stat(argv[i], &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= kHugePagesInputBytes)
            return true;
    }
    return false;
}
