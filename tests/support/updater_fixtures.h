#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/time.h"

namespace testsupport {

// A fresh folder under the temporary folder, removed with everything in it at scope end.
class UpdaterTempDir {
 public:
  UpdaterTempDir();
  ~UpdaterTempDir();
  UpdaterTempDir(const UpdaterTempDir&) = delete;
  UpdaterTempDir& operator=(const UpdaterTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A clock whose sleeps return at once and move its time forward; each sleep is recorded and
// may run a hook (to change the world between two polls).
class UpdaterFakeClock : public base::Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  void sleepFor(std::chrono::nanoseconds d) const override;

  mutable std::vector<std::chrono::nanoseconds> sleeps;
  std::function<void(int sleepCount)> onSleep;

 private:
  mutable std::chrono::steady_clock::time_point now_{};
};

void writeTextFile(const std::string& path, const std::string& content);
std::string readTextFile(const std::string& path);
unsigned fileMode(const std::string& path);

// Every file and folder under root, as "/"-separated relative paths, sorted.
std::vector<std::string> listTree(const std::string& root);

// A child process running body (fork without exec); body's return value is its exit status.
// The child gets a pipe to the parent (toParent) and one from it (fromParent).
struct UpdaterChild {
  int pid = -1;
  int fromChild = -1;  // read end
  int toChild = -1;    // write end
};
UpdaterChild forkUpdaterChild(const std::function<int(int toParent, int fromParent)>& body);
// Reads one byte from fd (waits up to timeout); -1 on end of file or time-out.
int readByte(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10));
void writeByte(int fd, char c);
// Waits for the child and returns its exit status (or 128 + signal).
int waitChild(int pid);

// A minimal PE image (DOS header, signature, COFF header, optional header, one section).
std::string makePeImage(uint16_t machine, bool pe32Plus);
// A minimal ELF header without program or section tables.
std::string makeElfImage(bool is64, uint16_t machine);

}  // namespace testsupport
