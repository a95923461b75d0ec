// The Windows form of the test's child processes: CreateProcessW with anonymous pipes on the
// child's standard input and output.
#include "tests/support/child_process.h"

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "base/utf8_path.h"
#include "platform/supervised_process.h"
#include "platform/windows/win_process.h"
#include "platform/windows/win_text.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;
using platform::win::handleToInt;
using platform::win::intToHandle;

// The process handles of the children, by id: an id alone may name another process once the
// child has ended.
std::mutex gProcessesMutex;
std::map<pid_t, HANDLE> gProcesses;

HANDLE processOf(pid_t pid) {
  std::lock_guard lock(gProcessesMutex);
  const auto it = gProcesses.find(pid);
  return it == gProcesses.end() ? nullptr : it->second;
}

std::string upper(std::string name) {
  for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Our environment with the options' changes; names compare without letter case, as Windows does.
std::vector<std::string> buildEnvironment(const ChildProcess::Options& options) {
  std::map<std::string, std::string> env;
  for (const std::string& entry : platform::currentEnvironment()) {
    const auto eq = entry.find('=', 1);
    if (eq != std::string::npos) env[upper(entry.substr(0, eq))] = entry;
  }
  for (const auto& name : options.unsetEnv) env.erase(upper(name));
  for (const auto& [name, value] : options.setEnv) env[upper(name)] = name + "=" + value;
  std::vector<std::string> out;
  for (const auto& [key, entry] : env) out.push_back(entry);
  return out;
}

// A handle of ours the child may inherit.
HANDLE inheritable(HANDLE h) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

HANDLE openErrorFile(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const auto widePath = platform::win::wide(path);
  if (!widePath) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(widePath->c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const std::string& program,
                                                const Options& options) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!::CreatePipe(&inRead, &inWrite, &inherit, 0) ||
      !::CreatePipe(&outRead, &outWrite, &inherit, 0)) {
    ADD_FAILURE() << "pipe: " << ::GetLastError();
    return std::nullopt;
  }
  // Our ends stay with us.
  ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE err = options.stderrPath.empty() ? inheritable(::GetStdHandle(STD_ERROR_HANDLE))
                                          : openErrorFile(options.stderrPath);

  STARTUPINFOW info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = inRead;
  info.hStdOutput = outWrite;
  info.hStdError = err;
  const std::string resolved = platform::resolveProgramPath(program);
  const auto line = platform::win::commandLine(resolved, options.args);
  const auto block = platform::win::environmentBlock(buildEnvironment(options));
  const auto wideProgram = platform::win::wide(resolved);
  const auto wideDir = platform::win::wide(options.workDir);
  PROCESS_INFORMATION process{};
  const bool started =
      line && block && wideProgram && wideDir &&
      ::CreateProcessW(wideProgram->c_str(), std::wstring(*line).data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, const_cast<wchar_t*>(block->c_str()),
                       options.workDir.empty() ? nullptr : wideDir->c_str(), &info, &process);
  const DWORD code = ::GetLastError();
  ::CloseHandle(inRead);
  ::CloseHandle(outWrite);
  if (err && err != INVALID_HANDLE_VALUE) ::CloseHandle(err);
  if (!started) {
    ::CloseHandle(inWrite);
    ::CloseHandle(outRead);
    ADD_FAILURE() << "start " << resolved << ": error " << code;
    return std::nullopt;
  }
  ::CloseHandle(process.hThread);
  ChildProcess child;
  child.pid_ = pid_t(process.dwProcessId);
  {
    std::lock_guard lock(gProcessesMutex);
    if (auto old = gProcesses.find(child.pid_); old != gProcesses.end()) {
      ::CloseHandle(old->second);
    }
    gProcesses[child.pid_] = process.hProcess;
  }
  child.stdinFd_ = handleToInt(inWrite);
  child.stdoutFd_ = handleToInt(outRead);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdinFd_(std::exchange(other.stdinFd_, -1)),
      stdoutFd_(std::exchange(other.stdoutFd_, -1)),
      buffer_(std::move(other.buffer_)),
      outputEnded_(other.outputEnded_),
      exitStatus_(other.exitStatus_),
      seen_(std::move(other.seen_)) {}

ChildProcess::~ChildProcess() {
  closeStdin();
  if (pid_ > 0 && !exitStatus_) {
    kill();
    waitExit(5s);
  }
  if (stdoutFd_ >= 0) ::CloseHandle(intToHandle(stdoutFd_));
  if (pid_ > 0) {
    std::lock_guard lock(gProcessesMutex);
    if (auto it = gProcesses.find(pid_); it != gProcesses.end()) {
      ::CloseHandle(it->second);
      gProcesses.erase(it);
    }
  }
}

bool ChildProcess::write(const std::string& bytes) {
  if (stdinFd_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!::WriteFile(intToHandle(stdinFd_), bytes.data() + done, DWORD(bytes.size() - done), &n,
                     nullptr)) {
      return false;
    }
    done += n;
  }
  return true;
}

bool ChildProcess::writeLine(const std::string& line) {
  return write(line + "\n");
}

void ChildProcess::closeStdin() {
  if (stdinFd_ >= 0) {
    ::CloseHandle(intToHandle(stdinFd_));
    stdinFd_ = -1;
  }
}

void ChildProcess::closeStdout() {
  if (stdoutFd_ >= 0) {
    ::CloseHandle(intToHandle(stdoutFd_));
    stdoutFd_ = -1;
  }
  outputEnded_ = true;
}

// Anonymous pipes cannot be waited on with a time-out: look for data, then read what is there.
ChildProcess::Fill ChildProcess::fill(Clock::time_point deadline) {
  if (outputEnded_) return Fill::kEnd;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(intToHandle(stdoutFd_), nullptr, 0, nullptr, &available, nullptr)) {
      outputEnded_ = true;
      return Fill::kEnd;
    }
    if (available > 0) {
      char chunk[65536];
      DWORD n = 0;
      if (!::ReadFile(intToHandle(stdoutFd_), chunk,
                      std::min<DWORD>(available, DWORD(sizeof chunk)), &n, nullptr) ||
          n == 0) {
        outputEnded_ = true;
        return Fill::kEnd;
      }
      buffer_.append(chunk, n);
      return Fill::kData;
    }
    if (Clock::now() >= deadline) return Fill::kTimeout;
    std::this_thread::sleep_for(5ms);
  }
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
  if (exitStatus_) return exitStatus_;
  const HANDLE process = processOf(pid_);
  if (!process) return std::nullopt;
  if (::WaitForSingleObject(process, DWORD(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return std::nullopt;
  exitStatus_ = int(code);
  return exitStatus_;
}

// Windows ends a process with an exit code, not a signal: the code a Linux child killed the
// same way reports (128 + 9) keeps the tests' expectations one.
void ChildProcess::kill() {
  if (const HANDLE process = processOf(pid_); process && !exitStatus_) {
    ::TerminateProcess(process, kKilledExitStatus);
  }
}

// Windows has no terminate signal: the request is a console interrupt sent to the process's
// console, which this process joins for the moment, ignoring the interrupt itself.
bool requestStop(int pid) {
  ::FreeConsole();
  if (!::AttachConsole(DWORD(pid))) return false;
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  const bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  ::FreeConsole();
  // The event reaches us too, on a thread of its own, a moment later.
  std::this_thread::sleep_for(100ms);
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  return sent;
}

// Ctrl+C is the console's interrupt and its stop request alike.
bool requestInterrupt(int pid) {
  return requestStop(pid);
}

bool requestHangUp(int) {
  return false;
}

// Wine says so through an export of its own that Windows lacks.
bool stopRequestsReachOtherProcesses() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return !(ntdll && ::GetProcAddress(ntdll, "wine_get_version"));
}

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    std::ostringstream name;
    name << "vt-" << ::GetCurrentProcessId() << "-" << std::hex << rd();
    const auto candidate = base / name.str();
    if (std::filesystem::create_directory(candidate)) {
      path_ = base::pathToUtf8(candidate);
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(base::utf8ToPath(path_), ec);
}

}  // namespace testing_support
