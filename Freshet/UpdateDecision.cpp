#include "Freshet/UpdateDecision.h"

UpdateOutcome UpdateDecision::decide(const UpdateFeed& feed, qint64 currentBuild, const SystemVersion& system,
                                     std::optional<qint64> skippedBuild) {
    QList<Release> newer;
    for (const Release& release : feed.newestFirst())
        if (release.build > currentBuild)
            newer.append(release);
    if (newer.isEmpty())
        return UpdateOutcome::upToDate();

    // The first supported one is the offer, even when it is the skipped build and an older
    // newer release would also run here.
    for (const Release& release : std::as_const(newer)) {
        if (release.supports(system)) {
            if (skippedBuild && *skippedBuild == release.build)
                return UpdateOutcome::skipped(release);
            return UpdateOutcome::available(release);
        }
    }

    // None runs here: name the one that needs the least, the higher build among equals.
    const Release* best = nullptr;
    std::optional<SystemVersion> bestMinimum;
    for (const Release& release : std::as_const(newer)) {
        const std::optional<SystemVersion> minimum = release.minimumSystem();
        if (!minimum)
            continue;
        // `newer` is sorted by build already, so a later equal minimum never wins.
        if (!bestMinimum || *minimum < *bestMinimum) {
            best = &release;
            bestMinimum = minimum;
        }
    }
    return UpdateOutcome::availableButUnsupported(best ? *best : newer.constFirst());
}
