#pragma once

#include <QString>

// For timing a launch from outside (bench/launch_to_first_output.sh): once a window's output pane
// has painted its first output (or error), a line is added to the file named by
// kFirstOutputMarkVariable: the wall-clock time (CLOCK_REALTIME, nanoseconds since the epoch), a
// space and the window's title, so that a launch that opens several windows (the first launch's
// sample document beside a file) can be timed to the window it is about. Without that variable
// nothing is installed and nothing is looked at.
inline constexpr char kFirstOutputMarkVariable[] = "KESTRUM_FIRST_OUTPUT_MARK";

void installFirstOutputMarkFromEnvironment();

// Installs the marks for `path` in the running QApplication.
void installFirstOutputMark(const QString& path);
