#pragma once

#include <optional>
#include <string>
#include <string_view>

// The updater's own program file, where it lies inside the installation it updates (as an
// application that ships its updater keeps it) and the system keeps a running program's file
// from being removed or replaced: unpacking, cleaning and restoring leave it where it is.
namespace updater::inplace {

// Its "/"-separated path relative to installDir, in the file system's key form; nothing when
// it lies outside or the system lets it be replaced.
std::optional<std::string> pinnedImageIn(const std::string& installDir);

// Whether a relative path (long names, "/" separated) names that file.
bool isPinnedImage(std::string_view relative, const std::optional<std::string>& pinned);

// Whether a relative path names a folder that holds that file.
bool holdsPinnedImage(std::string_view relative, const std::optional<std::string>& pinned);

}  // namespace updater::inplace
