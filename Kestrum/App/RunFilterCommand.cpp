/*
 * Runs one jq filter from the command line and turns the result into printed text and an exit
 * status. The arguments are sorted into options and two positionals, the input is read whole and
 * checked, and the stored preference picks the engine. The in-process engine gets the bytes
 * directly, while the external one reads them from a staged file. A failure before the run returns
 * early with its own message, so jq never sees bad input.
 */
#include "Kestrum/App/RunFilterCommand.h"

#include "Cinder/CLIEngine.h"
#include "Cinder/LibJQDocumentCache.h"
#include "Cinder/LibJQEngine.h"
#include "Groundwork/FileRead.h"
#include "Groundwork/PrivateTempDir.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Platform/PreferenceStore.h"

#include <QFile>
#include <QUuid>

namespace {

// Writes by length, so a NUL character inside the text does not cut it short. The flush puts the
// output out before the command goes on to wait for background work.
void print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    fflush(stream);
}

int usageError(FILE* err, const QString& message) {
    print(err, QStringLiteral("kestrum run-filter: %1\n%2").arg(message, runFilterUsage()));
    return 2;
}

// Gives the path of the external jq only when that engine is stored in the preferences. For every
// other selection it returns nothing, which runIntentFilter takes as the in-process engine.
std::optional<QString> engineExecutable() {
    const auto preferences = PreferenceStore::open();
    if (AppSettings::storedEngine(*preferences) == EngineSelection{EngineSelection::appleJQ})
        return CLIEngine::appleJQPath();
    return std::nullopt;
}

} // namespace

QString runFilterUsage() {
    return QStringLiteral("usage: kestrum run-filter [--compact] [--raw] [--sort-keys] FILTER FILE\n"
                          "       FILE may be - for standard input; -- ends the options.\n");
}

JQOutcome runIntentFilter(const QString& filter, const QByteArray& bytes,
                          const std::optional<QString>& jqExecutable, const JQOptions& options) {
    const QString program = filter.isEmpty() ? QStringLiteral(".") : filter;
    if (!jqExecutable)
        return LibJQEngine::run(program, JQInput::utf8Text(bytes), options, nullptr, 0);

    QString error;
    const QString folder = privateTempDirectory(&error);
    // The fresh UUID keeps runs at the same time from overwriting each other's input.
    const QString staging =
        folder +
        QStringLiteral("/jqintent-%1.json").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    JQOutcome outcome;
    // The folder is tested first: if it is empty, the staging path would lie in the root
    // directory, and nothing may be written there.
    if (folder.isEmpty() || !writePrivateFile(staging, bytes, &error))
        outcome = JQOutcome::error(QStringLiteral("Could not stage JSON for jq: ") + error);
    else
        outcome = CLIEngine::run(program, staging, options, jqExecutable);
    // Also runs after a failed write, which may have left part of the file behind.
    if (!folder.isEmpty())
        QFile::remove(staging);
    return outcome;
}

QString intentErrorMessage(const JQOutcome& outcome) {
    if (outcome.isCancelled())
        return QStringLiteral("The jq run was cancelled.");
    return QStringLiteral("jq error: ") + outcome.text;
}

int runFilterCommand(const QStringList& arguments, FILE* out, FILE* err) {
    JQOptions options;
    QStringList positional;
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        // Options may stand before, between or after the positionals until "--" is met. For
        // example, "--raw -- -x -" sets raw, then takes "-x" as the filter and "-" as the file. A
        // lone "-" is positional even without "--", since it names standard input.
        if (!optionsEnded && argument == QLatin1String("--"))
            optionsEnded = true;
        else if (!optionsEnded && argument == QLatin1String("--compact"))
            options.compact = true;
        else if (!optionsEnded && argument == QLatin1String("--raw"))
            options.raw = true;
        else if (!optionsEnded && argument == QLatin1String("--sort-keys"))
            options.sortKeys = true;
        else if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument != QLatin1String("-"))
            return usageError(err, QStringLiteral("unknown option %1").arg(argument));
        else
            positional << argument;
    }
    if (positional.size() != 2)
        return usageError(err, QStringLiteral("expected a filter and a file"));

    const QString& path = positional[1];
    QByteArray bytes;
    const std::optional<FileReadFailure> failure = path == QLatin1String("-")
                                                       ? readStandardInput(inputFileLimit(), bytes)
                                                       : readRegularFile(path, inputFileLimit(), bytes);
    if (failure) {
        print(err, QStringLiteral("kestrum run-filter: cannot read %1: %2\n").arg(path, failure->message));
        return 2;
    }
    // Checked here because runIntentFilter hands the bytes on as UTF-8 text without looking at
    // them.
    if (!isValidUtf8(bytes)) {
        print(err, QStringLiteral("kestrum run-filter: %1 is not UTF-8 text\n").arg(path));
        return 2;
    }

    const JQOutcome outcome = runIntentFilter(positional[0], bytes, engineExecutable(), options);
    // A large input's documents are freed in the background once the outcome is out; the
    // command waits for that after printing, so that the process never ends under it.
    if (outcome.isSuccess())
        print(out, outcome.text + QLatin1Char('\n'));
    else
        print(err, intentErrorMessage(outcome) + QLatin1Char('\n'));
    LibJQDocumentCache::waitForBackgroundFrees();
    return outcome.isSuccess() ? 0 : 1;
}
