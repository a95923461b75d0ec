// user32's view of the windows, and the process's threads and handles, from another process.
#include "tests/support/window_probe.h"

#include <windows.h>
// The tool-help snapshot builds on windows.h.
#include <tlhelp32.h>

#include <algorithm>
#include <vector>

#include "platform/windows/win_text.h"

namespace window_probe {
namespace {

// Text that is no number, or one out of range, makes stoull throw; the caller then gets a null
// handle.
HWND toHwnd(const std::string& hwnd) {
  try {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(hwnd)));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Titles longer than 511 characters are cut to leave room for the null. The zeroed buffer turns a
// failed read into an empty title.
std::string titleOf(HWND window) {
  wchar_t text[512] = {};
  ::GetWindowTextW(window, text, 512);
  return platform::win::narrow(text);
}

std::vector<std::pair<std::string, std::string>> topLevelWindows() {
  std::vector<std::pair<std::string, std::string>> found;
  ::EnumWindows(
      [](HWND window, LPARAM out) -> BOOL {
        // The callback cannot capture anything, so the vector's address travels through the
        // LPARAM. EnumWindows passes hidden windows too, which is why they can be found by title.
        reinterpret_cast<std::vector<std::pair<std::string, std::string>>*>(out)->emplace_back(
            std::to_string(reinterpret_cast<uintptr_t>(window)), titleOf(window));
        // Returning FALSE would end the enumeration at this window.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The system's list of every open handle (Wine answers GetProcessHandleCount for another
// process with 0, but keeps this list).
struct HandleEntry {
  // The system fills these structs in directly, so the order and width of the fields must stay as
  // they are.
  ULONG ownerPid;
  BYTE objectType;
  BYTE flags;
  USHORT value;
  PVOID object;
  ULONG access;
};
struct HandleList {
  ULONG count;
  // Stands for the first of count entries; the others follow it in the same buffer.
  HandleEntry entries[1];
};
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = LONG(0xC0000004);

// Fetches the handle list of the whole system and counts the entries owned by pid. A missing
// export or a failed query gives 0, which looks the same as a process with no handles.
size_t handleCount(DWORD pid) {
  using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<Query>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return 0;
  std::vector<unsigned char> buffer(1 << 20);
  ULONG needed = 0;
  LONG status;
  while ((status = query(kSystemHandleInformation, buffer.data(), ULONG(buffer.size()), &needed)) ==
         kInfoLengthMismatch) {
    // Doubling leaves room for handles opened between two calls. From 1 MiB, a need of 1.5 MiB
    // gives 2 MiB, and a need of 3 MiB gives 3 MiB.
    buffer.resize(std::max<size_t>(buffer.size() * 2, needed));
  }
  // Failure codes have the top bit set, so they are negative as a LONG.
  if (status < 0) return 0;
  const auto* list = reinterpret_cast<const HandleList*>(buffer.data());
  size_t n = 0;
  for (ULONG i = 0; i < list->count; ++i) n += list->entries[i].ownerPid == pid ? 1 : 0;
  return n;
}

// One argument of a Windows command line, as the C runtime's parser splits them.
std::wstring quoted(const std::wstring& word) {
  std::wstring out = L"\"";
  // Backslashes are held back until the next character is known, because they are special only
  // before a quote.
  size_t slashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Before a quote each backslash is doubled and one more escapes the quote: one backslash and a
    // quote become three backslashes and a quote. Before other characters the backslashes stay as
    // they were.
    out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, L'\\');
  return out + L"\"";
}

// Wine's name for a Unix path.
std::wstring dosPath(const char* unixPath) {
  using ToDos = WCHAR*(CDECL*)(LPCSTR);
  // Windows itself lacks this export, so the path comes back empty there and xTool answers with a
  // message instead of running anything.
  const auto toDos = reinterpret_cast<ToDos>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  WCHAR* name = toDos ? toDos(unixPath) : nullptr;
  if (name == nullptr) return L"";
  // Copied first, because the name lives in the process heap and is freed next.
  std::wstring path = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return path;
}

}  // namespace

// Wine starts a program that is not a Windows one as a Unix process, with the standard handles it
// is given as its descriptors; the end of its output is the end of the tool.
std::string xTool(const std::string& command) {
  const std::wstring shell = dosPath("/bin/sh");
  if (shell.empty()) return "no Unix shell beside this system";
  // Both pipe ends start out inheritable; the reading end is taken back below, so the child gets
  // only the writing one.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE output = nullptr, input = nullptr;
  if (!::CreatePipe(&output, &input, &inheritable, 0)) return "no pipe";
  ::SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = input;
  startup.hStdError = input;
  // The whole command is quoted as one word, since sh takes just the argument after -c as its
  // script.
  std::wstring line =
      quoted(shell) + L" -c " + quoted(platform::win::wide(command + " 2>&1").value_or(L""));
  PROCESS_INFORMATION process{};
  const bool started = ::CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
  ::CloseHandle(input);
  if (!started) {
    ::CloseHandle(output);
    return "cannot start " + command + ": error " + std::to_string(::GetLastError());
  }
  // A Unix program started this way may come without process or thread handles, hence the checks.
  if (process.hThread) ::CloseHandle(process.hThread);
  if (process.hProcess) ::CloseHandle(process.hProcess);
  // Our writing end is closed by now, so ReadFile fails once the child's copies are gone too, and
  // the loop ends. With ours still open it would wait forever.
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(output, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  ::CloseHandle(output);
  return out;
}

std::string mapState(const std::string& hwnd) {
  const HWND window = toHwnd(hwnd);
  if (window == nullptr || !::IsWindow(window)) return "gone";
  // Visible here means shown, not seen: a window covered by others is still "viewable".
  return ::IsWindowVisible(window) ? "viewable" : "unmapped";
}

Geometry geometry(const std::string& hwnd) {
  Geometry g;
  g.state = mapState(hwnd);
  RECT r{};
  // A window that is gone, or goes between the two calls, leaves the numbers at 0.
  if (g.state != "gone" && ::GetWindowRect(toHwnd(hwnd), &r)) {
    g.x = r.left;
    g.y = r.top;
    // The right and bottom edges lie just outside the window, so left 100 and right 740 make a
    // width of 640.
    g.width = r.right - r.left;
    g.height = r.bottom - r.top;
  }
  return g;
}

std::string title(const std::string& hwnd) {
  const HWND window = toHwnd(hwnd);
  return window != nullptr && ::IsWindow(window) ? titleOf(window) : "";
}

bool opaque(const std::string& hwnd) {
  const HWND window = toHwnd(hwnd);
  if (!(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED)) return true;
  BYTE alpha = 255;
  DWORD flags = 0;
  // A layered window may use only a colour key; without LWA_ALPHA its alpha value does not apply
  // and it counts as opaque. If the attributes cannot be read, the answer is false.
  return ::GetLayeredWindowAttributes(window, nullptr, &alpha, &flags) &&
         (!(flags & LWA_ALPHA) || alpha == 255);
}

// Posting returns at once and the window handles the message later, so a caller has to poll, as
// waitMapState does, to see it close.
void requestClose(const std::string& hwnd) {
  ::PostMessageW(toHwnd(hwnd), WM_CLOSE, 0, 0);
}

std::vector<std::pair<std::string, std::string>> windowsTitled(const std::string& prefix) {
  auto all = topLevelWindows();
  // rfind from position 0 can match only at the start, so this drops titles without the prefix; an
  // empty prefix keeps every window.
  std::erase_if(all, [&](const auto& window) { return window.second.rfind(prefix, 0) != 0; });
  return all;
}

std::string describeAll() {
  std::string text;
  for (const auto& [hwnd, name] : topLevelWindows()) {
    text += hwnd + " \"" + name + "\" " + mapState(hwnd) + "\n";
  }
  return text;
}

Usage usageOf(int pid) {
  Usage usage;
  // A thread snapshot covers the whole system whatever process id is passed, hence the owner check
  // in the loop.
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID == DWORD(pid)) ++usage.threads;
    }
    ::CloseHandle(snapshot);
  }
  usage.files = handleCount(DWORD(pid));
  return usage;
}

// Handles have no names another process can read cheaply; the count is all there is.
std::string describeFiles(int pid) {
  return std::to_string(usageOf(pid).files) + " handles\n";
}

}  // namespace window_probe
