#include "platform/stack_trace.h"

#include <windows.h>

#include <fmt/format.h>

#include "platform/windows/win_text.h"

namespace platform {

// Frames as module+offset: no symbol files ship with the program, the offsets are enough to
// look them up against the build.
std::string currentStackTrace() {
  void* frames[64];
  const USHORT n = ::RtlCaptureStackBackTrace(0, 64, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < n; ++i) {
    HMODULE module = nullptr;
    wchar_t name[MAX_PATH];
    const auto address = reinterpret_cast<uintptr_t>(frames[i]);
    if (::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(frames[i]), &module) &&
        ::GetModuleFileNameW(module, name, MAX_PATH) > 0) {
      std::string file = win::narrow(name);
      file = file.substr(file.find_last_of("\\/") + 1);
      out += fmt::format("{}+0x{:x}\n", file, address - reinterpret_cast<uintptr_t>(module));
    } else {
      out += fmt::format("0x{:x}\n", address);
    }
  }
  return out;
}

}  // namespace platform
