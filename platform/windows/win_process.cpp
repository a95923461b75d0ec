/*
 * Starts processes and keeps a handle to each one until its end has been collected. startProcess
 * turns the UTF-8 program, arguments, folder and environment into the forms CreateProcessW takes,
 * then stores the new process handle in a table keyed by process id. Callers get duplicates
 * through childHandle, wait on those, and call forgetChild when done. The table is shared by all
 * threads and is touched only under its mutex.
 */
#include "platform/windows/win_process.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/windows/win_text.h"

namespace platform::win {
namespace {

std::mutex gChildrenMutex;
// Owns its handles. While an entry is open, Windows does not give that process id to another
// process, so an id found here still means the same child.
std::map<int, HANDLE> gChildren;

// Quotes one argument by the rules CommandLineToArgvW and the C runtime use: backslashes are
// literal except before a quote, where they are doubled.
void appendQuoted(std::wstring& out, const std::wstring& arg) {
  // An empty argument must be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    out += arg;
    return;
  }
  out += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes three: two stand for the backslash, the third escapes
    // the quote.
    if (c == L'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
}

bool lessIgnoringCase(const std::wstring& a, const std::wstring& b) {
  const auto nameOf = [](const std::wstring& entry) {
    // The search starts at 1 because a name may itself begin with "=": "=C:=C:\work" has the name
    // "=C:". An entry without a later "=" is compared whole.
    return entry.substr(0, entry.find(L'=', 1));
  };
  return ::CompareStringOrdinal(nameOf(a).c_str(), -1, nameOf(b).c_str(), -1, TRUE) ==
         CSTR_LESS_THAN;
}

}  // namespace

base::Result<std::wstring> commandLine(const std::string& program,
                                       const std::vector<std::string>& args) {
  std::wstring out;
  auto wideProgram = wide(program);
  if (!wideProgram) return std::unexpected(wideProgram.error());
  appendQuoted(out, *wideProgram);
  for (const auto& arg : args) {
    auto wideArg = wide(arg);
    if (!wideArg) return std::unexpected(wideArg.error());
    out += L' ';
    appendQuoted(out, *wideArg);
  }
  return out;
}

base::Result<std::wstring> environmentBlock(const std::vector<std::string>& entries) {
  std::vector<std::wstring> wideEntries;
  for (const auto& entry : entries) {
    auto w = wide(entry);
    if (!w) return std::unexpected(w.error());
    wideEntries.push_back(std::move(*w));
  }
  // The system expects the block sorted by name, ignoring case.
  std::stable_sort(wideEntries.begin(), wideEntries.end(), lessIgnoringCase);
  std::wstring block;
  for (const auto& entry : wideEntries) {
    block += entry;
    block += L'\0';
  }
  // Each entry brings its own zero and one more ends the block; an empty block still needs two.
  if (wideEntries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

void rememberChild(int pid, HANDLE process) {
  std::lock_guard lock(gChildrenMutex);
  if (auto it = gChildren.find(pid); it != gChildren.end()) ::CloseHandle(it->second);
  gChildren[pid] = process;
}

std::optional<HANDLE> childHandle(int pid) {
  std::lock_guard lock(gChildrenMutex);
  const auto it = gChildren.find(pid);
  if (it == gChildren.end()) return std::nullopt;
  // The caller gets its own handle and must close it. It stays valid if another thread forgets the
  // child during a wait, which can therefore run without the lock.
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), it->second, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return std::nullopt;
  }
  return copy;
}

void forgetChild(int pid) {
  std::lock_guard lock(gChildrenMutex);
  if (auto it = gChildren.find(pid); it != gChildren.end()) {
    ::CloseHandle(it->second);
    gChildren.erase(it);
  }
}

base::Result<HANDLE> openNullDevice(bool forWriting) {
  // Inheritable, since a child receives only such handles when it is started with redirection.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE h = ::CreateFileW(L"NUL", forWriting ? GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastPathError("open", "NUL");
  return h;
}

base::Result<int> startProcess(const ProcessStart& start) {
  auto line = commandLine(start.program, start.args);
  if (!line) return base::failWrap("start " + start.program + ": ", line.error());
  auto program = wide(start.program);
  if (!program) return base::failWrap("start " + start.program + ": ", program.error());
  std::optional<std::wstring> dir;
  if (!start.workingDir.empty()) {
    auto w = wide(start.workingDir);
    if (!w) return base::failWrap("start " + start.program + ": ", w.error());
    dir = std::move(*w);
  }
  std::optional<std::wstring> env;
  // No list means the child inherits our environment; an empty list means it starts with none.
  if (start.env) {
    auto block = environmentBlock(*start.env);
    if (!block) return base::failWrap("start " + start.program + ": ", block.error());
    env = std::move(*block);
  }
  STARTUPINFOW info{};
  info.cb = sizeof info;
  // One handle is enough to redirect all three streams; those left out are passed as null.
  const bool redirect = start.in || start.out || start.err;
  if (redirect) {
    info.dwFlags = STARTF_USESTDHANDLES;
    info.hStdInput = start.in;
    info.hStdOutput = start.out;
    info.hStdError = start.err;
  }
  // The program is passed separately from the command line, so Windows neither searches the path
  // for it nor adds ".exe". The line must be a writable buffer, because CreateProcessW may change
  // it.
  PROCESS_INFORMATION process{};
  // Only the handles we made inheritable for this child (its standard handles) are passed on;
  // the program's own handles are never created inheritable.
  if (!::CreateProcessW(program->c_str(), line->data(), nullptr, nullptr, redirect ? TRUE : FALSE,
                        start.flags | CREATE_UNICODE_ENVIRONMENT,
                        env ? static_cast<void*>(env->data()) : nullptr,
                        dir ? dir->c_str() : nullptr, &info, &process)) {
    return lastPathError("start", start.program);
  }
  ::CloseHandle(process.hThread);
  const int pid = int(process.dwProcessId);
  // The table takes over the process handle, so it is not closed here as the thread handle is.
  rememberChild(pid, process.hProcess);
  return pid;
}

}  // namespace platform::win
