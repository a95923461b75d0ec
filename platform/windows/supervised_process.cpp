/*
 * Starts a child with its output in a file or on the shared console, waits for its end, and
 * supplies environments and program paths. startSupervised prepares the standard handles and
 * leaves the start to win::startProcess, which records the child under its id. waitForChildEnd
 * looks that record up and drops it once the exit code is read, so a second wait on the same id
 * fails.
 */
#include "platform/supervised_process.h"

#include <windows.h>

#include <filesystem>

#include "base/utf8_path.h"
#include "platform/windows/win_process.h"
#include "platform/windows/win_text.h"

namespace platform {
namespace {

base::Result<HANDLE> openAppendInheritable(const std::string& path) {
  auto widePath = win::wide(path);
  if (!widePath) return base::failWrap("open " + path + ": ", widePath.error());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Append access without general write access puts each write at the file's end, so output and
  // errors can share one handle without overwriting each other. OPEN_ALWAYS keeps the content of
  // an existing file.
  HANDLE h = ::CreateFileW(widePath->c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::lastPathError("open", path);
  return h;
}

}  // namespace

base::Result<int> startSupervised(const SupervisedStart& start) {
  win::ProcessStart process{.program = start.program,
                            .args = start.args,
                            .workingDir = start.workingDir,
                            .env = &start.env};
  // With no handles set, startProcess redirects nothing, and outputPath goes unused.
  if (start.shareConsole) return win::startProcess(process);
  auto in = win::openNullDevice(false);
  if (!in) return std::unexpected(in.error());
  win::UniqueHandle input(*in);
  auto out = openAppendInheritable(start.outputPath);
  if (!out) return std::unexpected(out.error());
  win::UniqueHandle output(*out);
  process.in = input.get();
  process.out = output.get();
  process.err = output.get();
  // Away from our console: a console interrupt meant for us does not reach it.
  process.flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  return win::startProcess(process);
}

// Windows ends processes with an exit code only; there is no signal to report.
base::Result<ChildEnd> waitForChildEnd(int pid) {
  const auto handle = win::childHandle(pid);
  if (!handle) return std::unexpected(win::systemError(ERROR_INVALID_HANDLE));
  win::UniqueHandle process(*handle);
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return std::unexpected(win::systemError(::GetLastError()));
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) {
    return std::unexpected(win::systemError(::GetLastError()));
  }
  // Forgotten only after the code is read: the failures above keep the record, so the caller can
  // wait again.
  win::forgetChild(pid);
  ChildEnd end;
  end.exitCode = int(code);
  return end;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return out;
  // Each entry ends in a zero and an empty entry ends the block: "A=1", zero, "B=2", zero, zero
  // gives two entries.
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    // Entries starting with "=" are the shell's per-drive folders, not variables.
    if (entry[0] != L'=') out.push_back(win::narrow(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

// A program named without its extension starts as NAME.exe, as the system's own search does.
std::string resolveProgramPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = base::utf8ToPath(path);
  // "tool.v2" counts as having an extension and comes back unchanged, even if only "tool.v2.exe"
  // exists.
  if (p.has_extension() || std::filesystem::is_regular_file(p, ec)) return path;
  const std::string withExe = path + ".exe";
  if (std::filesystem::is_regular_file(base::utf8ToPath(withExe), ec)) return withExe;
  return path;
}

}  // namespace platform
