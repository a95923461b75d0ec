#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

// The short (8.3) name the file system gives the existing item at path, where it gives one that
// differs from the long name (Windows and Wine); nothing elsewhere.
std::optional<std::string> shortNameOf(const std::filesystem::path& path);

}  // namespace testsupport
