#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <optional>

// The block a run's collected output grows to when `needed` bytes no longer fit the `held` ones.
// While the bytes move, the old block and the new one are both held, so the new block must fit
// the `room` the run budget has left besides the old one: near the budget it grows by half that
// room, and past it not at all (nothing: the run ends as over the budget). A large output moves
// to a block of its own (malloc maps blocks past 32 MB, see keepFreedMemoryForReuse) before it
// would be copied from one heap block into the next: each block it leaves behind would stay in
// the heap, touched and unused.
inline std::optional<qsizetype> grownOutputCapacity(qsizetype held, qsizetype needed, qint64 room) {
    constexpr qsizetype kOwnBlockFrom = qsizetype(1) << 20;
    constexpr qsizetype kOwnBlockBytes = qsizetype(48) << 20;
    qsizetype wanted = needed <= kOwnBlockFrom ? std::max(needed, 2 * held)
                                               : std::max({needed, kOwnBlockBytes, held + held / 2});
    if (wanted > room)
        wanted = needed + std::max<qint64>(room - needed, 0) / 2;
    if (wanted > room)
        return std::nullopt;
    return wanted;
}

// Grows `bytes` to hold `needed` bytes within `room` (grownOutputCapacity), handing `count` what
// the budget holds more: both blocks while the bytes move, then the new block's true size. False,
// with nothing changed, when the budget has no room for the growth.
template <typename Count>
bool growOutputWithinBudget(QByteArray& bytes, qsizetype needed, qint64 room, Count&& count) {
    const qsizetype held = bytes.capacity();
    const std::optional<qsizetype> wanted = grownOutputCapacity(held, needed, room);
    if (!wanted)
        return false;
    count(qint64(*wanted));
    bytes.reserve(*wanted);
    count(qint64(bytes.capacity() - *wanted - held));
    return true;
}
