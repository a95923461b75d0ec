// Under Wine the build machine's shell is a Unix program, started through Wine's start program,
// which hands back no process to wait on: the command leaves its exit status in a file for us.
#include "tests/support/host_shell.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/windows/win_process.h"
#include "platform/windows/win_text.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Wine's own conversions between its drive letters and Unix paths (kernel32 exports).
using ToUnix = char*(CDECL*)(LPCWSTR);

template <class Function>
Function wineFunction(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name)));
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string hostPath(const std::string& path) {
  const auto toUnix = wineFunction<ToUnix>("wine_get_unix_file_name");
  const auto widePath = platform::win::wide(path);
  if (!toUnix || !widePath) return path;
  char* unixPath = toUnix(widePath->c_str());
  if (!unixPath) return path;
  std::string out(unixPath);
  ::HeapFree(::GetProcessHeap(), 0, unixPath);
  return out;
}

bool runsUnderWine() {
  return wineFunction<ToUnix>("wine_get_unix_file_name") != nullptr;
}

bool runHostShell(const std::string& command) {
  // Wine's start program runs Unix programs (its /unix switch). Wine's CreateProcessW starts one
  // too, but with no process handle either: no gain in skipping start.
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  const std::wstring startPath = std::wstring(system, length) + L"\\start.exe";

  const fs::path status =
      fs::temp_directory_path() / ("host-shell-" + std::to_string(std::random_device{}()));
  const std::string statusHost = hostPath(status.string());
  // Wine passes on a Windows form of PATH: the shell gets the usual Unix one.
  const std::string script = "export PATH=/usr/local/bin:/usr/bin:/bin; (" + command +
                             ") >/dev/null 2>&1; echo $? > '" + statusHost + ".tmp' && mv '" +
                             statusHost + ".tmp' '" + statusHost + "'";
  auto line = platform::win::commandLine("start.exe", {"/unix", "/bin/sh", "-c", script});
  if (!line) return false;
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(startPath.c_str(), line->data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &info, &process)) {
    return false;
  }
  if (process.hProcess) ::CloseHandle(process.hProcess);
  if (process.hThread) ::CloseHandle(process.hThread);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ec;
  while (!fs::exists(status, ec)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string code = readAll(status);
  fs::remove(status, ec);
  return code == "0\n";
}

}  // namespace testsupport
