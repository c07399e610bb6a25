#pragma once

#include <QString>

// One cumulative stage of a filter's top-level pipeline: the filter up to the pipe that ends
// the stage, and the stage's own segment as its label.
struct PipelineStage {
    QString filter;
    QString label;

    bool operator==(const PipelineStage&) const = default;
};
