#pragma once

#include <QString>

// Removes what `path` names without ever following a link: a link is removed itself, a folder
// with everything in it, and a link found inside the folder is removed as a link, so nothing
// outside the folder is touched. The folders are opened one by one without following links, so
// a link put in a folder's place while the removal runs is not followed either. True when
// nothing is left; a path that does not exist counts as removed.
bool removeTreeNoFollow(const QString& path);
