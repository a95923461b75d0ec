#include "platform/process.h"

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <tlhelp32.h>

#include "platform/windows/win_process.h"
#include "platform/windows/win_text.h"

namespace platform {
namespace {

// FILETIME counts 100 ns from 1601-01-01; ticks count them from 0001-01-01.
constexpr int64_t kTicksAt1601 = 504'911'232'000'000'000;

base::Result<win::UniqueHandle> openProcess(int pid, DWORD access) {
  if (pid <= 0) return std::unexpected(win::systemError(ERROR_INVALID_PARAMETER));
  HANDLE h = ::OpenProcess(access, FALSE, DWORD(pid));
  if (!h) return std::unexpected(win::systemError(::GetLastError()));
  return win::UniqueHandle(h);
}

struct WindowSearch {
  DWORD pid;
  int found;
};

BOOL CALLBACK closeWindowOf(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == search->pid && ::PostMessageW(window, WM_CLOSE, 0, 0)) ++search->found;
  return TRUE;
}

// An ended process lives on while anyone holds a handle to it; it has no program or start time
// to match any more, as a collected child has none elsewhere.
bool hasEnded(HANDLE process) {
  DWORD code = 0;
  return ::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
}

std::optional<int> exitCodeIfEnded(HANDLE process, std::chrono::milliseconds wait) {
  if (::WaitForSingleObject(process, DWORD(wait.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return std::nullopt;
  return int(code);
}

}  // namespace

base::Result<std::vector<int>> listProcessIds() {
  win::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return std::unexpected(win::systemError(::GetLastError()));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::vector<int> pids;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID != 0) pids.push_back(int(entry.th32ProcessID));
  }
  return pids;
}

base::Result<std::string> processExecutablePath(int pid) {
  auto process = openProcess(pid, PROCESS_QUERY_LIMITED_INFORMATION);
  if (!process) return std::unexpected(process.error());
  if (hasEnded(process->get())) return std::unexpected(win::systemError(ERROR_INVALID_PARAMETER));
  std::wstring buffer(32768, L'\0');
  DWORD size = DWORD(buffer.size());
  if (!::QueryFullProcessImageNameW(process->get(), 0, buffer.data(), &size)) {
    return std::unexpected(win::systemError(::GetLastError()));
  }
  return win::narrow(std::wstring_view(buffer.data(), size));
}

base::Result<std::string> currentExecutablePath() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
  if (n == 0 || n >= buffer.size()) return std::unexpected(win::systemError(::GetLastError()));
  return win::narrow(std::wstring_view(buffer.data(), n));
}

std::optional<std::string> pinnedOwnImage() {
  // A running image may be renamed but neither removed nor written.
  auto path = currentExecutablePath();
  if (!path) return std::nullopt;
  return *path;
}

bool processExists(int pid) {
  auto process = openProcess(pid, SYNCHRONIZE);
  if (!process) {
    // A process we may not wait on still exists when it can be opened for less.
    auto limited = openProcess(pid, PROCESS_QUERY_LIMITED_INFORMATION);
    if (!limited) return false;
    DWORD code = 0;
    return ::GetExitCodeProcess(limited->get(), &code) && code == STILL_ACTIVE;
  }
  return ::WaitForSingleObject(process->get(), 0) == WAIT_TIMEOUT;
}

// Windows keeps the id of a parent that has ended, and may give that id to a new process since.
// A parent that is gone, or started after its child, is no parent: the child answers 0, the
// id of no program, as an adopted child answers its adopter elsewhere.
base::Result<int> parentProcessId(int pid) {
  win::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return std::unexpected(win::systemError(::GetLastError()));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::optional<int> parent;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (int(entry.th32ProcessID) == pid) {
      parent = int(entry.th32ParentProcessID);
      break;
    }
  }
  if (!parent) return std::unexpected(win::systemError(ERROR_INVALID_PARAMETER));
  if (*parent <= 0) return 0;
  const auto childStart = processStartTicks(pid);
  if (!childStart) return std::unexpected(childStart.error());
  const auto parentStart = processStartTicks(*parent);
  if (!parentStart || *parentStart > *childStart || !processExists(*parent)) return 0;
  return *parent;
}

base::Result<int64_t> processStartTicks(int pid) {
  auto process = openProcess(pid, PROCESS_QUERY_LIMITED_INFORMATION);
  if (!process) return std::unexpected(process.error());
  if (hasEnded(process->get())) return std::unexpected(win::systemError(ERROR_INVALID_PARAMETER));
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process->get(), &created, &exited, &kernel, &user)) {
    return std::unexpected(win::systemError(::GetLastError()));
  }
  return ((int64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime) + kTicksAt1601;
}

base::Result<void> killProcess(int pid) {
  auto process = openProcess(pid, PROCESS_TERMINATE);
  if (!process) return std::unexpected(process.error());
  if (!::TerminateProcess(process->get(), 1)) {
    return std::unexpected(win::systemError(::GetLastError()));
  }
  return {};
}

// Windows has no polite signal: a program with windows is asked to close them; one without
// windows cannot be asked, which the caller learns from the error.
base::Result<void> terminateProcess(int pid) {
  if (pid <= 0) return std::unexpected(win::systemError(ERROR_INVALID_PARAMETER));
  WindowSearch search{DWORD(pid), 0};
  ::EnumWindows(closeWindowOf, reinterpret_cast<LPARAM>(&search));
  if (search.found == 0) return std::unexpected(win::systemError(ERROR_NOT_SUPPORTED));
  return {};
}

base::Result<int> startDetached(const StartOptions& options) {
  auto in = win::openNullDevice(false);
  if (!in) return std::unexpected(in.error());
  win::UniqueHandle input(*in);
  auto out = win::openNullDevice(true);
  if (!out) return std::unexpected(out.error());
  win::UniqueHandle output(*out);
  win::ProcessStart start{.program = options.program,
                          .args = options.args,
                          .workingDir = options.workingDir,
                          .env = options.env ? &*options.env : nullptr,
                          .in = input.get(),
                          .out = output.get(),
                          .err = output.get(),
                          .flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP};
  return win::startProcess(start);
}

std::optional<int> reapChild(int pid) {
  const auto handle = win::childHandle(pid);
  if (!handle) return std::nullopt;
  win::UniqueHandle process(*handle);
  const auto code = exitCodeIfEnded(process.get(), std::chrono::milliseconds(0));
  if (code) win::forgetChild(pid);
  return code;
}

std::optional<int> waitChild(int pid, std::chrono::milliseconds timeout) {
  const auto handle = win::childHandle(pid);
  if (!handle) return std::nullopt;
  win::UniqueHandle process(*handle);
  const auto code = exitCodeIfEnded(process.get(), timeout);
  if (code) win::forgetChild(pid);
  return code;
}

}  // namespace platform
