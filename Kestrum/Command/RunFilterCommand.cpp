#include "Kestrum/Command/RunFilterCommand.h"

#include "Cinder/CLIEngine.h"
#include "Cinder/LibJQDocumentCache.h"
#include "Cinder/LibJQEngine.h"
#include "Cinder/SimdjsonDocuments.h"
#include "Groundwork/FileRead.h"
#include "Groundwork/HeldPrivateFile.h"
#include "Groundwork/PrivateTempDir.h"
#include "Kestrum/Model/EngineSelection.h"
#include "Kestrum/Platform/PreferenceStore.h"

#include <QFile>
#include <QUuid>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

void writeAll(FILE* stream, const QByteArray& bytes) {
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

std::optional<QString> engineExecutable() {
    const auto preferences = PreferenceStore::open();
    if (EngineSelection::stored(*preferences) == EngineSelection{EngineSelection::appleJQ})
        return CLIEngine::appleJQPath();
    return std::nullopt;
}

} // namespace

QString runFilterUsage() {
    return QStringLiteral("usage: kestrum run-filter [--compact] [--raw] [--sort-keys] FILTER FILE\n"
                          "       FILE may be - for standard input; -- ends the options.\n");
}

JQOutcome runIntentFilter(const QString& filter, const QByteArray& bytes, const QString& jqExecutable,
                          const JQOptions& options) {
    const QString program = filter.isEmpty() ? QStringLiteral(".") : filter;
    QString error;
    const QString folder = privateTempDirectory(&error);
    if (folder.isEmpty())
        return JQOutcome::error(QStringLiteral("Could not stage JSON for jq: ") + error);
    HeldPrivateFile staging(folder + QStringLiteral("/jqintent-%1.json")
                                         .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    if (!staging.write(bytes, &error))
        return JQOutcome::error(QStringLiteral("Could not stage JSON for jq: ") + error);
    return CLIEngine::run(program, staging.path(), options, jqExecutable);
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
    JQOptions options;
    QStringList positional;
    if (const std::optional<QString> error = parseRunFilterArguments(arguments, options, positional))
        return usageError(err, *error);

    const QString& path = positional[1];
    // A file (or a file given as standard input) is mapped, not copied; a pipe is read whole,
    // refused as soon as it passes the limit.
    MappedFile mapping;
    QByteArray bytes;
    const std::optional<FileReadFailure> failure =
        path == QLatin1String("-") ? mapOrReadStandardInput(inputFileLimit(), mapping, bytes)
                                   : mapRegularFile(path, inputFileLimit(), mapping);
    if (failure) {
        print(err, QStringLiteral("kestrum run-filter: cannot read %1: %2\n").arg(path, failure->message));
        return 2;
    }
    if (mapping.isMapped()) {
        std::signal(SIGBUS, reportShortenedInput);
        bytes = mapping.bytes();
    }
    if (mapping.isMapped() ? !mapping.isValidUtf8() : !isValidUtf8(bytes)) {
        print(err, QStringLiteral("kestrum run-filter: %1 is not UTF-8 text\n").arg(path));
        return 2;
    }

    const std::optional<QString> executable = engineExecutable();
    if (executable) {
        const JQOutcome outcome = runIntentFilter(positional[0], bytes, *executable, options);
        if (outcome.isSuccess())
            print(out, outcome.text + QLatin1Char('\n'));
        else
            print(err, intentErrorMessage(outcome) + QLatin1Char('\n'));
        return outcome.isSuccess() ? 0 : 1;
    }
    // In process, the output stays jq's UTF-8 bytes, printed only once every document has run,
    // and the run's memory is left for the exit (the caller ends the process with _exit).
    const QString program = positional[0].isEmpty() ? QStringLiteral(".") : positional[0];
    QByteArray output;
    const JQOutcome outcome = LibJQEngine::runForExit(
        program, mapping.isMapped() ? JQInput::mappedText(bytes) : JQInput::utf8Text(bytes), options, output);
    if (outcome.isSuccess()) {
        output += '\n';
        writeAll(out, output);
        fflush(out);
    } else {
        print(err, intentErrorMessage(outcome) + QLatin1Char('\n'));
    }
    return outcome.isSuccess() ? 0 : 1;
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

void restartWithHugePagesForLargeInput(int argc, char* argv[]) {
    if (argc < 3 || std::strcmp(argv[1], "run-filter") != 0)
        return;
    // The input as runFilterCommand reads it; bad arguments are left for it to report.
    QStringList arguments;
    for (int i = 2; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    JQOptions options;
    QStringList positional;
    if (parseRunFilterArguments(arguments, options, positional))
        return;
    const QByteArray inputPath = QFile::encodeName(positional[1]);
    const char* input = inputPath.constData();
    struct stat info {};
    const int status = std::strcmp(input, "-") == 0 ? ::fstat(STDIN_FILENO, &info) : ::stat(input, &info);
    if (status != 0 || !S_ISREG(info.st_mode) || info.st_size < kHugePagesInputBytes)
        return;
    char head[1 << 16];
    const int fd =
        std::strcmp(input, "-") == 0 ? STDIN_FILENO : ::open(input, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (fd != STDIN_FILENO)
        ::close(fd);
    if (got > 0 && looksLikeDocumentsPerLine(QByteArrayView(head, got)))
        return;
    const char* current = ::getenv("GLIBC_TUNABLES");
    const std::optional<QByteArray> previous = current ? std::optional<QByteArray>(current) : std::nullopt;
    const std::optional<QByteArray> tunables = tunablesWithHugePages(current);
    if (!tunables)
        return;
    ::setenv("GLIBC_TUNABLES", tunables->constData(), 1);
    ::execv("/proc/self/exe", argv);
    // Could not start again: go on without huge pages, with the environment as it was.
    if (previous)
        ::setenv("GLIBC_TUNABLES", previous->constData(), 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
}
