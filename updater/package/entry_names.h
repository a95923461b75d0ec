#pragma once

#include <optional>
#include <string>
#include <string_view>

// Names inside an installation, as packages, preserve rules and the updater's walks give them.
// Every rule about a path (preserved, the updater's own files, the key folder) is applied to the
// resolved name, so no spelling of a path slips past a rule that the file system would honour.
namespace updater {

// The name relative to its root: "\" read as "/", "." and ".." resolved, empty parts dropped.
// Nothing when the name is absolute (a leading "/" or a drive) or climbs above its root. An
// empty answer names the root itself.
std::optional<std::string> resolveEntryName(std::string_view name);

// A preserve rule's path: trimmed, "\" read as "/", leading "/" removed, then resolved. Empty
// when it names nothing inside the installation.
std::string resolveRulePath(std::string_view path);

// The resolved name as this platform's file system tells names apart (letter case ignored on
// Windows); two names with equal keys are one file.
std::string entryNameKey(std::string_view resolvedName);

// Whether the resolved name is the top-level entry named top or lies inside it.
bool isUnderTopLevel(std::string_view resolvedName, std::string_view top);

// The first part of a resolved name.
std::string_view topLevelName(std::string_view resolvedName);

}  // namespace updater
