#pragma once

#include "Kestrum/Language/PathIndex.h"
#include "Kestrum/Model/WindowState.h"

#include <QByteArray>

#include <vector>

// A text's validity, with the paths of the documents the path index is built from (the one
// document, or the first kPathIndexDocumentLimit of JSON Lines). The documents themselves are
// never kept: each is read once, forward, and leaves only its paths.
struct ValiditySummary {
    JSONValidity validity;
    std::vector<DocumentPaths> documents;
};

// One JSON value (of any type) gives `valid` with "Array · N items", "Object · N keys" or
// "Valid JSON"; otherwise lines of at least two JSON values, blank lines skipped and blanks
// (spaces, tabs, a carriage return) trimmed, give `ndjson`; an empty text gives `empty`, anything
// else `invalid`. Paths are collected with `sampleSize` elements per array. Reads with `reader`
// when given (one text at a time), else with a reader of its own. Any thread.
ValiditySummary summarizeValidity(const QByteArray& utf8, qint64 sampleSize,
                                  JSONDocumentReader* reader = nullptr);
