#include "platform/file_names.h"

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <filesystem>
#include <memory>
#include <set>

#include "base/text_case.h"
#include "base/utf8_path.h"
#include "platform/windows/win_text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct FindCloser {
  void operator()(HANDLE search) const { ::FindClose(search); }
};

}  // namespace

std::string fileNameKey(std::string_view name) {
  // "data." and "data " open "data": the system trims them before it looks the name up.
  const size_t last = name.find_last_not_of(". ");
  if (last != std::string_view::npos) name = name.substr(0, last + 1);
  return base::lowerUnicode(name);
}

std::map<std::string, std::string> aliasesIn(const std::string& folder) {
  std::map<std::string, std::string> aliases;
  const auto wide = win::wide(folder);
  if (!wide) return aliases;
  fs::path pattern = fs::path(*wide) / L"*";
  pattern.make_preferred();
  std::wstring text = pattern.wstring();
  if (text.size() >= MAX_PATH - 12 && !text.starts_with(L"\\\\")) text = L"\\\\?\\" + text;
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileExW(text.c_str(), FindExInfoStandard, &found,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return aliases;
  const std::unique_ptr<void, FindCloser> closer(search);
  std::set<std::string> ownKeys;
  do {
    const std::string own = win::narrow(found.cFileName);
    ownKeys.insert(fileNameKey(own));
    const std::wstring_view alternate = found.cAlternateFileName;
    if (!alternate.empty()) aliases.emplace(fileNameKey(win::narrow(alternate)), own);
  } while (::FindNextFileW(search, &found));
  // An item's own name opens that item, whatever other item it may also be an alias of.
  std::erase_if(aliases, [&](const auto& alias) { return ownKeys.contains(alias.first); });
  return aliases;
}

}  // namespace platform
