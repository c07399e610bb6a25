#pragma once

#include "Kestrum/Model/PipelineStage.h"

#include <QList>
#include <QString>

// UTF-16 offsets of the pipes of `text` that stand outside strings, parentheses, brackets and
// braces, ascending. "|=" is never a pipe. A pure text scan: no jq parsing.
QList<qsizetype> topLevelPipePositions(QStringView text);

// The cumulative stages of `filter` (trimmed first): one more than its top-level pipes, or
// none for an empty filter. Empty segments stay, with an empty label.
QList<PipelineStage> splitPipeline(const QString& filter);
