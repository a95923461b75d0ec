// Reading a child's output by lines, and files by polling: the same on every system. Each
// platform's child_process.cpp provides fill(), which waits for more output.
#include <fstream>
#include <thread>
#include <utility>

#include "base/utf8_path.h"
#include "tests/support/child_process.h"

namespace testing_support {

using Clock = std::chrono::steady_clock;

// Lines end at "\n" alone: a "\r" before it is the child's, and tests see it.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  // One deadline is fixed for the whole call, so many small reads cannot stretch the time-out.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched before fill(), so a line that already arrived is returned even with a
    // zero time-out or after the output ended. With "a\nb" buffered, this returns "a" and leaves
    // "b".
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      seen_.push_back(line);
      return line;
    }
    // A last line without "\n" is not returned here; it stays in buffer_, where restOfOutput can
    // still hand it over.
    if (fill(deadline) != Fill::kData) return std::nullopt;
  }
}

bool ChildProcess::waitEndOfOutput(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // A complete line already waiting is further output; it stays in the buffer for readLine.
    if (buffer_.find('\n') != std::string::npos) return false;
    const Fill f = fill(deadline);
    // Leftover text without a "\n" also counts as output, so the end alone is not enough.
    if (f == Fill::kEnd) return buffer_.empty();
    if (f == Fill::kTimeout) return false;
  }
}

std::optional<std::string> ChildProcess::readLineContaining(const std::string& needle,
                                                            std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The remainder is cut to whole milliseconds, so less than one left ends the search.
    if (left.count() <= 0) return std::nullopt;
    auto line = readLine(left);
    if (!line) return std::nullopt;
    if (line->find(needle) != std::string::npos) return line;
  }
}

std::string ChildProcess::restOfOutput(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (fill(deadline) == Fill::kData) {
  }
  // Text taken this way empties the buffer but is not added to seen_.
  return std::exchange(buffer_, std::string());
}

std::optional<std::string> waitForFileContaining(const std::string& path, const std::string& needle,
                                                 std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The file is opened anew each round, so one that does not exist yet or gets replaced is still
    // found.
    std::ifstream in(base::utf8ToPath(path), std::ios::binary);
    if (in) {
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (content.find(needle) != std::string::npos) return content;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace testing_support
