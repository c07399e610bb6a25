/*
 * Keeps one replaceable opener for the whole process, empty at first, and falls back to the
 * desktop's handler while it is empty.
 */
#include "FreshetUI/LinkOpener.h"

#include <QDesktopServices>

namespace {

LinkOpener::Opener& current() {
    static LinkOpener::Opener opener;
    return opener;
}

} // namespace

void LinkOpener::open(const QUrl& url) {
    if (current())
        current()(url);
    else
        QDesktopServices::openUrl(url);
}

void LinkOpener::setOpener(Opener opener) {
    current() = std::move(opener);
}
