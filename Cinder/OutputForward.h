#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <functional>

// For a run whose caller prints its output (`kestrum run-filter`): the output is held while it is
// no more than `holdBytes`, so that a run that fails prints nothing of it; past that, what is held
// and everything after it goes to `write` as it comes, as jq writes it, so that a large output is
// never held whole and a reader that stops reading (`| head`) ends the run at once. `write` gives
// false when the output cannot take the bytes: the run then stops as cancelled, and writes
// nothing more.
struct OutputForward {
    qint64 holdBytes = 0;
    std::function<bool(QByteArrayView bytes)> write;
};
