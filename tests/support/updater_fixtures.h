#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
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
// Whether files keep Unix permission bits here (Windows keeps only a read-only attribute).
bool filesKeepUnixModes();
// Whether a Unix mode can deny a file's or folder's owner what it forbids (Windows has no such
// modes: a read-only folder still lets its files go).
bool modesLockOutTheirOwner();
// Whether the system refuses a named object (mutex) whose name is past its limit (Windows: 260
// characters; Wine makes one of any length).
bool overlongObjectNamesRefused();
// The former name of filesKeepUnixModes, kept while callers move to the names above.
inline bool systemKeepsUnixModes() {
  return filesKeepUnixModes();
}
// Makes a symbolic link at link pointing to target (a folder link when asked); false where tests
// cannot make links (Windows: MinGW's library has none and the system wants a privilege).
bool makeSymlink(const std::string& target, const std::string& link, bool folder = false);
// A named pipe (FIFO) and a listening Unix socket bound at the paths, closed at scope end.
// supported() is false where the file system holds no such things (Windows).
class PipeAndSocket {
 public:
  static bool supported();
  PipeAndSocket(const std::string& pipePath, const std::string& socketPath);
  ~PipeAndSocket();
  PipeAndSocket(const PipeAndSocket&) = delete;
  PipeAndSocket& operator=(const PipeAndSocket&) = delete;
  bool made() const { return made_; }

 private:
  bool made_ = false;
  int socket_ = -1;
};
// Sets a variable in this process's environment, which the processes it starts later inherit.
void setEnvironment(const std::string& name, const std::string& value);
std::string readTextFile(const std::string& path);
unsigned fileMode(const std::string& path);

// Every file and folder under root, as "/"-separated relative paths, sorted.
std::vector<std::string> listTree(const std::string& root);

// A child process running body (fork without exec); body's return value is its exit status.
// The child gets a pipe to the parent (toParent) and one from it (fromParent). Linux only:
// startUpdaterChild is the form that runs on every platform.
struct UpdaterChild {
  int pid = -1;
  int fromChild = -1;  // read end
  int toChild = -1;    // write end
};
UpdaterChild forkUpdaterChild(const std::function<int(int toParent, int fromParent)>& body);

// A body a helper process can run: gets its pipes and the arguments it was started with.
using UpdaterChildBody = int (*)(int toParent, int fromParent,
                                 const std::vector<std::string>& args);
// Registers a body under a name, from a static initialiser: `static const bool registered =
// registerUpdaterChildBody("name", body);`.
bool registerUpdaterChildBody(const std::string& name, UpdaterChildBody body);
// The body registered under the name; null when there is none.
UpdaterChildBody findUpdaterChildBody(const std::string& name);
// Starts a helper process running the named body with the arguments. Linux forks without exec;
// Windows, which cannot fork, starts the test program again to run only that body.
UpdaterChild startUpdaterChild(const std::string& name, const std::vector<std::string>& args = {});
// In a helper process started as above: runs its body and answers its exit status; nothing in
// the test program itself.
std::optional<int> runUpdaterChildIfAsked(int argc, char** argv);
// Ends the child at once; waitChild then answers kKilledStatus.
void killUpdaterChild(int pid);
inline constexpr int kKilledStatus = 128 + 9;
void closePipe(int fd);

// Reads one byte from fd (waits up to timeout); -1 on end of file or time-out.
int readByte(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10));
void writeByte(int fd, char c);
// Waits for the child and returns its exit status (or 128 + signal).
int waitChild(int pid);

// Starts another program (not a fork of this one) that inherits whatever the system passes to a
// started program, and sleeps until killed; returns once it runs.
UpdaterChild startInheritingProgram();

// Another process keeps the file busy, so that writing it fails with kFileBusyCode until the
// process is killed: on Linux it runs a copy of a program from that path ("text file busy"),
// on Windows it holds the file open without sharing (sharing violation). Returns once it does.
UpdaterChild holdFileBusy(const std::string& path);
extern const int kFileBusyCode;

// Runs body in a child process as an unprivileged user when the test runs as root, so that
// permission failures are real; answers body's result (-1 when the child could not drop its
// rights or died). Windows has no Unix rights to drop: body runs in this process there.
int runUnprivileged(const std::function<int()>& body);
// Hands the tree to that user when the test runs as root (nothing on Windows).
void giveToNobody(const std::string& root);
// Makes program and args run program as that user when the test runs as root (a hand-over of
// root to it first); leaves them alone otherwise.
void runAsNobody(const std::string& root, std::string& program, std::vector<std::string>& args);

// A minimal PE image (DOS header, signature, COFF header, optional header, one section).
std::string makePeImage(uint16_t machine, bool pe32Plus);
// A minimal ELF header without program or section tables.
std::string makeElfImage(bool is64, uint16_t machine);

}  // namespace testsupport
