/*
 * Takes up to 64 frames from backtrace, innermost first, and writes their symbol texts; the result
 * is empty when backtrace_symbols fails.
 */
#include "platform/stack_trace.h"

#include <execinfo.h>

#include <cstdlib>

namespace platform {

std::string currentStackTrace() {
  void* frames[64];
  const int n = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, n);
  if (symbols == nullptr) return {};
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += symbols[i];
    out += '\n';
  }
  // The array and its texts are one allocation, so the texts are not freed singly.
  std::free(symbols);
  return out;
}

}  // namespace platform
