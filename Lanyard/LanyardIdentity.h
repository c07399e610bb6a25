#pragma once

#include <QString>

// The identity of the application that uses the package, which the package cannot know by
// itself: the application sets it once at start, before making its stores.
namespace LanyardIdentity {

// The application's reverse-DNS identifier, e.g. "org.example.App"; empty until set.
void setBundleIdentifier(const QString& identifier);
QString bundleIdentifier();
// The identifier, or "Lanyard" when none was set: the name of the keyring service prefix and
// of the stores' data folder.
QString bundleIdentifierOrDefault();

} // namespace LanyardIdentity
