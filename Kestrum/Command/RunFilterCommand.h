#pragma once

#include "Cinder/JQOptions.h"
#include "Cinder/JQOutcome.h"

#include <QByteArray>
#include <QStringList>

#include <cstdio>
#include <optional>

// `kestrum run-filter [-c|--compact] [-r|--raw] [-S|--sort-keys] FILTER FILE`: runs one filter on a
// JSON file (or standard input for "-") without any window, with the engine chosen in the
// settings. Exit status 0 with the output, 1 when jq fails, 2 for bad arguments or input.
// An in-process run leaves its memory to the process's exit: end the process with _exit()
// once this returns.
int runFilterCommand(const QStringList& arguments, FILE* out, FILE* err);
// runFilterCommand with another input limit than this machine's inputFileLimit(): a file up to it
// is held whole; a larger file, or a pipe, is run a document at a time, in process, refused only
// when one of its documents is larger than the limit.
int runFilterCommand(const QStringList& arguments, FILE* out, FILE* err, qint64 inputLimit);

// The texts the failure of a run is reported with.
QString intentErrorMessage(const JQOutcome& outcome);

QString runFilterUsage();

// Reads run-filter's arguments into `options` and the filter and file (`positional`); the
// usage error when they are not a filter and a file with known options.
std::optional<QString> parseRunFilterArguments(const QStringList& arguments, JQOptions& options,
                                               QStringList& positional);

// The value of GLIBC_TUNABLES that asks malloc for huge pages, keeping the tunables already set
// (`current`, null when unset); nothing when the user's tunables already decide it.
std::optional<QByteArray> tunablesWithHugePages(const char* current);

// Whether the start of a text looks like JSON Lines: a first value that ends on its line, and a
// next line that begins with a value at its first column. Such an input is run a document at a
// time, in little memory, where huge pages do not pay for a second start. An array or object
// that opens on the first line and goes on below (one record a line inside "[ … ]") is one
// large document.
bool looksLikeDocumentsPerLine(QByteArrayView head);

// Inputs from this size on are worth a second start with huge pages for jq's values.
inline constexpr qint64 kHugePagesInputBytes = qint64(8) << 20;

// First of all: a standard descriptor the program was started without (`>&-`) is held by
// /dev/null, opened the other way round (standard output and error refuse writes with "Bad file
// descriptor", standard input refuses reads), so that no descriptor the program opens later
// takes its number and silently receives the output.
void holdClosedStandardDescriptors();

// Before anything else is set up: when `kestrum run-filter` is given an input of at least
// kHugePagesInputBytes that is not JSON Lines (standard input counted and sampled from where it
// stands), to run in process, starts the program once more with malloc's huge pages switched on
// (glibc reads its tunables only at start). Returns when it does not, or cannot; in the process
// started so, puts back the environment the user started it with, and returns.
void restartWithHugePagesForLargeInput(int argc, char* argv[]);

// Asks malloc for huge pages in the program the next execv starts, carrying the user's
// GLIBC_TUNABLES over for restoreUsersTunables() in a marker that names this process; false,
// with nothing set, when the user's tunables already decide about them (or /proc cannot name
// the process).
bool askHugePagesForNextStart();
// First thing in a program that may have been started so: puts back the environment the user
// started it with (malloc read its tunables as the process began), so that filters ($ENV, env)
// and the commands it runs see it. Whether it was started so: a marker this process's own
// restart did not set (inherited, or set by hand) is left alone and changes nothing.
bool restoreUsersTunables();
// Whether an argument names a regular file of at least kHugePagesInputBytes: the desktop program
// started with it opens a large input at once, whose jq values, output and pane buffers are
// hundreds of megabytes touched for the first time, which huge pages fault in a tenth of the time.
bool namesLargeFile(int argc, char* argv[]);
