#pragma once

#include <QString>

// For timing a launch from outside (bench/launch_to_first_output.sh): once the first output (or
// error) of any window has been painted, the wall-clock time (CLOCK_REALTIME, nanoseconds since
// the epoch, as a decimal line) is written to the file named by kFirstOutputMarkVariable. Without
// that variable nothing is installed and nothing is looked at.
inline constexpr char kFirstOutputMarkVariable[] = "KESTRUM_FIRST_OUTPUT_MARK";

void installFirstOutputMarkFromEnvironment();

// Installs the mark for `path` in the running QApplication.
void installFirstOutputMark(const QString& path);
