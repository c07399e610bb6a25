#pragma once

// The name of the desktop program's executable, which is installed beside `kestrum`.
inline constexpr char kDesktopProgramName[] = "kestrum-desktop";

// Runs the desktop program in this process's place, with the same arguments, environment and
// standard streams. It is looked for only beside this process's own executable (the folder of
// /proc/self/exe), never through PATH or the working folder. Returns only when it could not be
// started, having said so on standard error: the exit status to end with.
int startDesktopProgram(char* argv[]);
