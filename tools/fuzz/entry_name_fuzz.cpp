// A package entry's name as stored: its resolution must never climb out of the root, must agree
// with the path the file system would make of it, and every rule must see that one name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "updater/package/entry_names.h"
#include "updater/package/extract.h"

namespace fs = std::filesystem;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string slashed(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

void checkResolved(const std::string& name, const std::string& resolved) {
  check(resolved.find('\\') == std::string::npos);
  check(!resolved.starts_with('/') && !resolved.ends_with('/'));
  check(resolved.find("//") == std::string::npos);
  for (std::string_view part : {"./", "../"}) check(!resolved.starts_with(part));
  check(resolved != "." && resolved != "..");
  check(resolved.find("/./") == std::string::npos && resolved.find("/../") == std::string::npos);
  check(!resolved.ends_with("/.") && !resolved.ends_with("/.."));
  check(updater::resolveEntryName(resolved) == resolved);
  // The same place as the file system's own join below a root.
  const fs::path root("/r/o/o/t");
  const fs::path joined = (root / fs::path(slashed(name))).lexically_normal();
  std::string relative = joined.lexically_relative(root).generic_string();
  if (relative.ends_with('/')) relative.pop_back();
  check(relative == (resolved.empty() ? "." : resolved));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  if (name.find('\0') != std::string::npos) return 0;
  const auto resolved = updater::resolveEntryName(name);
  if (resolved) checkResolved(name, *resolved);

  // A preserved folder protects every spelling of the names below it, and nothing else.
  static const auto preserveSet = updater::normalizePreserve({"/data\\", "x/../keys/"});
  const bool preserved = updater::isPreserved(name, preserveSet);
  const bool under = resolved && (updater::isUnderTopLevel(*resolved, "data") ||
                                  updater::isUnderTopLevel(*resolved, "keys"));
  check(preserved == under);
  (void)updater::resolveRulePath(name);
  return 0;
}
