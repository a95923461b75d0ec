/*
 * Asks Windows for the short form of a path and returns its last component as UTF-8, or nothing
 * when the lookup fails or that component has no different short name.
 */
#include "tests/support/short_names.h"

#include <windows.h>

#include "base/utf8_path.h"

namespace testsupport {

std::optional<std::string> shortNameOf(const std::filesystem::path& path) {
  std::wstring buffer(32768, L'\0');
  const DWORD n = ::GetShortPathNameW(path.c_str(), buffer.data(), DWORD(buffer.size()));
  // On success n leaves out the terminating null; for too small a buffer it is the size needed.
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  buffer.resize(n);
  const std::filesystem::path shortName = std::filesystem::path(buffer).filename();
  if (shortName.empty() || shortName == path.filename()) return std::nullopt;
  return base::pathToUtf8(shortName);
}

}  // namespace testsupport
