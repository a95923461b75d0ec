#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace base {

// The host's process-wide log. Until a file is set it writes to stderr with a seconds prefix;
// with a file each line starts with the local time to the microsecond. Never stdout.
class Log {
 public:
  static Log& instance();

  // Takes ownership of an open file; the file is kept open for the life of the process.
  void useFile(std::FILE* file);
  void line(std::string_view text);

 private:
  std::mutex mu_;  // guards file_ and every write
  std::FILE* file_ = nullptr;
};

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  Log::instance().line(fmt::format(format, std::forward<Args>(args)...));
}

// Lower-case hexadecimal without leading zeros, as handles appear in logs.
std::string hex(unsigned long long v);

}  // namespace base
