#pragma once

#include <QString>

// jq reads ~/.jq into every program it compiles. Only a regular file there is read: anything
// else (a FIFO, a device, a link to one) is left out of in-process runs, and a jq process is
// started without HOME, so neither can block a run forever or read without end.
QString jqHomeFilePath();
// True when ~/.jq may be opened by jq: missing, a regular file or a folder of modules.
bool jqHomeFileIsSafe();
