#pragma once

#include "Freshet/UpdateFeed.h"

#include <optional>

// What one check tells the user. `release` is empty for upToDate.
struct UpdateOutcome {
    enum class Kind {
        upToDate,                // no release is newer than the running build
        available,               // the newest release that runs here
        availableButUnsupported, // newer releases exist, none runs here; the one to name
        skipped,                 // the release that would be offered is the skipped build
    };
    Kind kind = Kind::upToDate;
    Release release;

    static UpdateOutcome upToDate() { return {}; }
    static UpdateOutcome available(Release r) { return {Kind::available, std::move(r)}; }
    static UpdateOutcome availableButUnsupported(Release r) {
        return {Kind::availableButUnsupported, std::move(r)};
    }
    static UpdateOutcome skipped(Release r) { return {Kind::skipped, std::move(r)}; }

    bool operator==(const UpdateOutcome&) const = default;
};

// The release to offer for the running build and system: a pure function of its arguments.
namespace UpdateDecision {
UpdateOutcome decide(const UpdateFeed& feed, qint64 currentBuild, const SystemVersion& system,
                     std::optional<qint64> skippedBuild);
} // namespace UpdateDecision
