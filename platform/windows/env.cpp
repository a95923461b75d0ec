#include "platform/env.h"

#include <windows.h>
// The shell's headers build on windows.h.
#include <shlobj.h>

#include "platform/windows/known_folder.h"
#include "platform/windows/win_text.h"

namespace platform {

void unsetEnv(const char* name) {
  if (const auto wideName = win::wide(name)) ::SetEnvironmentVariableW(wideName->c_str(), nullptr);
}

std::optional<std::string> getEnv(const char* name) {
  const auto wideName = win::wide(name);
  if (!wideName) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wideName->c_str(), value.data(), DWORD(value.size()));
    // Zero stands for both a missing variable and an empty one; only the last error, cleared
    // beforehand, tells them apart.
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) return win::narrow(std::wstring_view(value.data(), n));
    // Too small a buffer makes n the size needed with its zero: 300 characters give 301, and the
    // next pass returns 300.
    value.resize(n);
  }
}

std::string win::userFolder(const char* variable, const GUID& folderId) {
  if (auto stated = getEnv(variable); stated && !stated->empty()) return *stated;
  PWSTR path = nullptr;
  std::string dir;
  if (SUCCEEDED(::SHGetKnownFolderPath(folderId, KF_FLAG_DEFAULT, nullptr, &path))) {
    dir = win::narrow(path);
  }
  ::CoTaskMemFree(path);
  return dir;
}

std::string userConfigDir() {
  return win::userFolder("APPDATA", win::kRoamingAppData);
}

std::string tempDir() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::string dir = win::narrow(std::wstring_view(buffer, n));
  // The system answers with a trailing separator; callers join names with their own.
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

int currentPid() {
  return int(::GetCurrentProcessId());
}

}  // namespace platform
