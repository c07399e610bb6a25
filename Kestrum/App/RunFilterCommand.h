#pragma once

#include "Cinder/JQOptions.h"
#include "Cinder/JQOutcome.h"

#include <QByteArray>
#include <QStringList>

#include <cstdio>
#include <optional>

// `kestrum run-filter [--compact] [--raw] [--sort-keys] FILTER FILE`: runs one filter on a
// JSON file (or standard input for "-") without any window, with the engine chosen in the
// settings. Exit status 0 with the output, 1 when jq fails, 2 for bad arguments or input.
int runFilterCommand(const QStringList& arguments, FILE* out, FILE* err);

// The run itself: "." for an empty filter; the system jq when `jqExecutable` is given (the
// bytes are staged in a private file, removed afterwards), else the in-process engine.
JQOutcome runIntentFilter(const QString& filter, const QByteArray& bytes,
                          const std::optional<QString>& jqExecutable, const JQOptions& options);

// The texts the failure of a run is reported with.
QString intentErrorMessage(const JQOutcome& outcome);

QString runFilterUsage();
