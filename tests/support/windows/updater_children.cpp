// The Windows form of the updater tests' helper processes. Windows cannot fork: the test program
// starts itself again with the body's name and the handles of its pipes, and runs only the body.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/utf8_path.h"
#include "platform/process.h"
#include "platform/windows/win_process.h"
#include "platform/windows/win_text.h"
#include "tests/support/updater_fixtures.h"

namespace testsupport {
namespace {

using platform::win::handleToInt;
using platform::win::intToHandle;

constexpr std::string_view kBodyFlag = "--updater-child-body=";

// The children's process handles, by id: an id alone may name another process once one ended.
std::mutex gChildrenMutex;
std::map<int, HANDLE> gChildren;

HANDLE childProcess(int pid) {
  std::lock_guard lock(gChildrenMutex);
  const auto it = gChildren.find(pid);
  return it == gChildren.end() ? nullptr : it->second;
}

// Holds the file named by args[0] open without sharing (creating it when missing) until the
// parent goes away or kills it.
int holdFileBody(int toParent, int fromParent, const std::vector<std::string>& args) {
  const auto path = platform::win::wide(args.at(0));
  if (!path) return 2;
  HANDLE file = ::CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  if (::GetLastError() != ERROR_ALREADY_EXISTS) {
    DWORD written = 0;
    ::WriteFile(file, "busy", 4, &written, nullptr);
  }
  writeByte(toParent, 'h');
  readByte(fromParent, std::chrono::seconds(60));
  ::CloseHandle(file);
  return 0;
}
[[maybe_unused]] const bool kHoldFileRegistered =
    registerUpdaterChildBody("hold-file", holdFileBody);

// Tells the parent it runs, then sleeps until killed (or a minute has passed).
int sleepBody(int toParent, int, const std::vector<std::string>&) {
  writeByte(toParent, 's');
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
[[maybe_unused]] const bool kSleepRegistered = registerUpdaterChildBody("sleep", sleepBody);

}  // namespace

const int kFileBusyCode = ERROR_SHARING_VIOLATION;

bool filesKeepUnixModes() {
  return false;
}

bool modesLockOutTheirOwner() {
  return false;
}

// Wine says so through an export of its own that Windows lacks.
bool overlongObjectNamesRefused() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return !(ntdll && ::GetProcAddress(ntdll, "wine_get_version"));
}

bool makeSymlink(const std::string&, const std::string&, bool) {
  return false;
}

// Named pipes live apart from the file system here (\\.\pipe\): nothing is made.
bool PipeAndSocket::supported() {
  return false;
}

PipeAndSocket::PipeAndSocket(const std::string&, const std::string&) {}

PipeAndSocket::~PipeAndSocket() = default;

// The system's block, which children inherit, and the C runtime's copy, which getenv reads.
void setEnvironment(const std::string& name, const std::string& value) {
  const auto wideName = platform::win::wide(name);
  const auto wideValue = platform::win::wide(value);
  if (!wideName || !wideValue) return;
  ::SetEnvironmentVariableW(wideName->c_str(), wideValue->c_str());
  ::_wputenv_s(wideName->c_str(), wideValue->c_str());
}

UpdaterChild forkUpdaterChild(const std::function<int(int, int)>&) {
  return {};
}

UpdaterChild startUpdaterChild(const std::string& name, const std::vector<std::string>& args) {
  const auto self = platform::currentExecutablePath();
  if (!self) return {};
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE upRead = nullptr, upWrite = nullptr, downRead = nullptr, downWrite = nullptr;
  if (!::CreatePipe(&upRead, &upWrite, &inherit, 0)) return {};
  if (!::CreatePipe(&downRead, &downWrite, &inherit, 0)) {
    ::CloseHandle(upRead);
    ::CloseHandle(upWrite);
    return {};
  }
  ::SetHandleInformation(upRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(downWrite, HANDLE_FLAG_INHERIT, 0);
  std::vector<std::string> childArgs = {std::string(kBodyFlag) + name,
                                        std::to_string(handleToInt(upWrite)),
                                        std::to_string(handleToInt(downRead))};
  childArgs.insert(childArgs.end(), args.begin(), args.end());
  const auto line = platform::win::commandLine(*self, childArgs);
  const auto program = platform::win::wide(*self);
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION process{};
  const bool started = line && program &&
                       ::CreateProcessW(program->c_str(), std::wstring(*line).data(), nullptr,
                                        nullptr, TRUE, 0, nullptr, nullptr, &info, &process);
  ::CloseHandle(upWrite);
  ::CloseHandle(downRead);
  if (!started) {
    ::CloseHandle(upRead);
    ::CloseHandle(downWrite);
    return {};
  }
  ::CloseHandle(process.hThread);
  const int pid = int(process.dwProcessId);
  {
    std::lock_guard lock(gChildrenMutex);
    if (auto old = gChildren.find(pid); old != gChildren.end()) ::CloseHandle(old->second);
    gChildren[pid] = process.hProcess;
  }
  return {.pid = pid, .fromChild = handleToInt(upRead), .toChild = handleToInt(downWrite)};
}

std::optional<int> runUpdaterChildIfAsked(int argc, char** argv) {
  if (argc < 4 || !std::string_view(argv[1]).starts_with(kBodyFlag)) return std::nullopt;
  const UpdaterChildBody body =
      findUpdaterChildBody(std::string(std::string_view(argv[1]).substr(kBodyFlag.size())));
  if (!body) return 127;
  const std::vector<std::string> args(argv + 4, argv + argc);
  return body(std::stoi(argv[2]), std::stoi(argv[3]), args);
}

// The exit code a Linux child killed the same way reports (128 + 9) keeps the tests' checks one.
void killUpdaterChild(int pid) {
  if (const HANDLE process = childProcess(pid)) ::TerminateProcess(process, kKilledStatus);
}

void closePipe(int fd) {
  if (fd >= 0) ::CloseHandle(intToHandle(fd));
}

// Anonymous pipes cannot be waited on with a time-out: look for a byte until one is there.
int readByte(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(intToHandle(fd), nullptr, 0, nullptr, &available, nullptr)) return -1;
    if (available > 0) {
      char c = 0;
      DWORD n = 0;
      return ::ReadFile(intToHandle(fd), &c, 1, &n, nullptr) && n == 1
                 ? static_cast<unsigned char>(c)
                 : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void writeByte(int fd, char c) {
  DWORD n = 0;
  ::WriteFile(intToHandle(fd), &c, 1, &n, nullptr);
}

int waitChild(int pid) {
  const HANDLE process = childProcess(pid);
  if (!process) return -1;
  ::WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  std::lock_guard lock(gChildrenMutex);
  ::CloseHandle(process);
  gChildren.erase(pid);
  return int(code);
}

int runUnprivileged(const std::function<int()>& body) {
  return body();
}

void giveToNobody(const std::string&) {}

void runAsNobody(const std::string&, std::string&, std::vector<std::string>&) {}

// A started program inherits every inheritable handle of ours, as a program started by the
// updater would.
UpdaterChild startInheritingProgram() {
  UpdaterChild child = startUpdaterChild("sleep");
  readByte(child.fromChild);  // 's' once it runs
  closePipe(child.fromChild);
  closePipe(child.toChild);
  return {.pid = child.pid};
}

UpdaterChild holdFileBusy(const std::string& path) {
  std::filesystem::create_directories(base::utf8ToPath(path).parent_path());
  UpdaterChild child = startUpdaterChild("hold-file", {path});
  readByte(child.fromChild);  // 'h' once the file is held
  return child;
}

}  // namespace testsupport
