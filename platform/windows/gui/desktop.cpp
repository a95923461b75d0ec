#include "platform/desktop.h"

#include <windows.h>
// The shell's headers build on windows.h.
#include <shellapi.h>

#include "platform/windows/win_process.h"
#include "platform/windows/win_text.h"

namespace platform {
namespace {

// The explorer of the system folder, never one found along the search path.
std::wstring explorerPath() {
  wchar_t folder[MAX_PATH + 1];
  const UINT n = ::GetWindowsDirectoryW(folder, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return L"C:\\Windows\\explorer.exe";
  return std::wstring(folder, n) + L"\\explorer.exe";
}

// Shell handlers may use COM; the calling thread joins an apartment if it has none yet.
void enterComApartment() {
  (void)::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
}

}  // namespace

base::Result<void> openURI(const std::string& uri) {
  auto wideUri = win::wide(uri);
  if (!wideUri) return base::fail(wideUri.error());
  enterComApartment();
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", wideUri->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return base::fail(base::Error("ShellExecuteW failed", int(result)));
}

// explorer.exe with the folder as its only argument, started without waiting for it.
base::Result<void> openFolder(const std::string& path) {
  const std::wstring program = explorerPath();
  auto line = win::commandLine(win::narrow(program), {path});
  if (!line) return base::fail(line.error());
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), line->data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &info, &process)) {
    return std::unexpected(win::systemError(::GetLastError()));
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

}  // namespace platform
