#include "platform/program_args.h"

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <shellapi.h>

#include "platform/windows/win_text.h"

namespace platform {

// argv holds the command line in the ANSI code page, which cannot carry every path; the UTF-16
// command line can.
std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(win::narrow(wide[i]));
  ::LocalFree(wide);
  return out;
}

}  // namespace platform
