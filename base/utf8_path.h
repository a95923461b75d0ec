#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace base {

// Our strings hold paths as UTF-8. std::filesystem::path(std::string) and path::string() use the
// narrow system encoding, which is not UTF-8 everywhere, so every crossing goes through these.

// The path named by UTF-8 text. Bytes that are not UTF-8 where the system cannot store them
// become '?', which no file name may hold there, so such a path names no file rather than a
// wrong one.
std::filesystem::path utf8ToPath(std::string_view utf8);

// The path as UTF-8 text, with the system's separators.
std::string pathToUtf8(const std::filesystem::path& path);

// dir and name joined with the system's separator, as UTF-8 text.
std::string joinUtf8Path(std::string_view dir, std::string_view name);

// The path as UTF-8 text with '/' separators.
std::string pathToGenericUtf8(const std::filesystem::path& path);

}  // namespace base
