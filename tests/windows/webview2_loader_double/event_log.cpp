/*
 * Appends events to the file named by an environment variable, one line per event, so that a test
 * can follow what the double did. The file is opened and closed for each line, so nothing is held
 * between events.
 */
#include "event_log.h"

#include <cstdio>
#include <mutex>

#include "channel.h"
#include "com_support.h"

namespace webview2_double {
namespace {

// Keeps an event on one line. Backslashes are doubled so that a real line break, written as \n,
// stays distinct from a backslash and an n in the text.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void logEvent(const std::string& fields, const std::wstring& text) {
  wchar_t path[MAX_PATH * 2];
  const DWORD length = ::GetEnvironmentVariableW(kLogVariable, path, MAX_PATH * 2);
  // Zero means the variable is unset or empty; a value too long for the buffer returns the size it
  // needs, and the buffer is then not usable.
  if (length == 0 || length >= MAX_PATH * 2) return;
  std::string line = fields;
  if (!text.empty()) line += " " + escaped(toUtf8(text));
  line += "\n";
  // Web views on several threads write to the one file.
  static std::mutex writing;
  const std::lock_guard lock(writing);
  // Append access puts each write at the end of the file, and the share modes let a test read it
  // meanwhile.
  const HANDLE file = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(file);
}

std::string viewName(HWND viewWindow) {
  char name[32];
  std::snprintf(name, sizeof name, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(viewWindow)));
  return name;
}

}  // namespace webview2_double
