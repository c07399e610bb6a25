#pragma once

#include <QUrl>

#include <functional>

// Opens a link from the update feed in the default browser. Replaceable, so tests never
// launch a browser.
namespace LinkOpener {
using Opener = std::function<void(const QUrl&)>;
void open(const QUrl& url);
// An empty opener restores the default browser.
void setOpener(Opener opener);
} // namespace LinkOpener
