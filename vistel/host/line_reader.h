#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>

namespace vistel {

// Splits a stream into lines the way the parent writes them: "\n" ends a line, a "\r" before it
// is dropped and a last line without "\n" still counts. A line whose bytes (with its "\r" and
// "\n") do not fit in maxBuffer stops the reader for good, as the end of input would.
class LineReader {
 public:
  static constexpr size_t kInitialBuffer = 64 * 1024;
  static constexpr size_t kMaxBuffer = 1024 * 1024;

  explicit LineReader(std::istream& in, size_t maxBuffer = kMaxBuffer);

  // The next line, or nullopt once input has ended, failed or a line was too long.
  std::optional<std::string> next();
  bool tooLong() const { return tooLong_; }

 private:
  std::streambuf* buf_;
  size_t maxBuffer_;
  bool stopped_ = false;
  bool tooLong_ = false;
};

}  // namespace vistel
