// The Linux form of the updater tests' helper processes: fork without exec, pipes, signals.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/support/updater_fixtures.h"

namespace testsupport {

namespace fs = std::filesystem;

// The error Linux gives for writing to a program file while it runs, the state holdFileBusy sets
// up.
const int kFileBusyCode = ETXTBSY;

bool filesKeepUnixModes() {
  return true;
}

bool modesLockOutTheirOwner() {
  return true;
}

bool overlongObjectNamesRefused() {
  return true;
}

bool makeSymlink(const std::string& target, const std::string& link, bool folder) {
  if (folder) {
    fs::create_directory_symlink(target, link);
  } else {
    fs::create_symlink(target, link);
  }
  return true;
}

bool PipeAndSocket::supported() {
  return true;
}

PipeAndSocket::PipeAndSocket(const std::string& pipePath, const std::string& socketPath) {
  if (::mkfifo(pipePath.c_str(), 0644) != 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path has a fixed size and strcpy also writes the ending zero, so a path that exactly fills
  // it is already too long.
  if (socketPath.size() >= sizeof addr.sun_path) return;
  std::strcpy(addr.sun_path, socketPath.c_str());
  socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  made_ = socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

PipeAndSocket::~PipeAndSocket() {
  // Closes the descriptor only; the pipe and the socket keep their names in the file system.
  if (socket_ >= 0) ::close(socket_);
}

void setEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

// Pipe up carries bytes from child to parent and down the other way. The body runs in a copy of
// the test process, so changes it makes to memory are not seen by the parent.
UpdaterChild forkUpdaterChild(const std::function<int(int toParent, int fromParent)>& body) {
  int up[2], down[2];
  if (::pipe(up) != 0 || ::pipe(down) != 0) return {};
  const pid_t pid = ::fork();
  // The child closes the parent's two ends, and its body's result becomes its exit status. _exit
  // skips exit handlers and static destructors, which belong to the test process.
  if (pid == 0) {
    ::close(up[0]);
    ::close(down[1]);
    ::_exit(body(up[1], down[0]));
  }
  ::close(up[1]);
  ::close(down[0]);
  // The caller now holds both descriptors and has to close them and wait for the child.
  return {.pid = pid, .fromChild = up[0], .toChild = down[1]};
}

UpdaterChild startUpdaterChild(const std::string& name, const std::vector<std::string>& args) {
  const UpdaterChildBody body = findUpdaterChildBody(name);
  if (!body) return {};
  // Capturing by reference works because the child has its own copy of this stack frame and never
  // returns from the fork.
  return forkUpdaterChild(
      [&](int toParent, int fromParent) { return body(toParent, fromParent, args); });
}

// Forked children run their body directly: nothing is ever asked of the program's start.
std::optional<int> runUpdaterChildIfAsked(int, char**) {
  return std::nullopt;
}

void killUpdaterChild(int pid) {
  if (pid > 0) ::kill(pid, SIGKILL);
}

void closePipe(int fd) {
  if (fd >= 0) ::close(fd);
}

// Gives 0 to 255 for a byte, and -1 for a time-out, an error or the end of the pipe. The unsigned
// cast keeps byte 0xFF at 255, apart from -1.
int readByte(int fd, std::chrono::milliseconds timeout) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  if (::poll(&p, 1, int(timeout.count())) <= 0) return -1;
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
}

void writeByte(int fd, char c) {
  [[maybe_unused]] const ssize_t n = ::write(fd, &c, 1);
}

// Waits without a time limit, starting over when a signal interrupts it. An exit with 3 gives 3;
// death by SIGKILL gives 128 + 9 = 137.
int waitChild(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

UpdaterChild startInheritingProgram() {
  // The program gets copies of the descriptors open here that are not close-on-exec, and keeps
  // them for up to 30 seconds unless killed.
  const pid_t program = ::fork();
  if (program == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Returns once the program runs, after its exec.
  for (int i = 0; i < 500; ++i) {
    char exe[256] = {};
    const std::string link = "/proc/" + std::to_string(program) + "/exe";
    // Before the exec this link still names the test binary. readlink writes no ending zero, so
    // the buffer is zeroed and its last byte kept free.
    if (::readlink(link.c_str(), exe, sizeof exe - 1) > 0 && std::string(exe).ends_with("sleep")) {
      break;
    }
    ::usleep(10000);
  }
  return {.pid = program};
}

namespace {

// The same number is written out in the setpriv arguments of runAsNobody.
constexpr uid_t kNobody = 65534;

}  // namespace

void giveToNobody(const std::string& root) {
  // Without root this does nothing, as changing a file's owner needs that right.
  if (::geteuid() != 0) return;
  (void)::chown(root.c_str(), kNobody, kNobody);
  // The iterator leaves out root itself, which is why it is changed first. lchown changes a
  // symbolic link rather than its target.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    (void)::lchown(entry.path().c_str(), kNobody, kNobody);
  }
}

int runUnprivileged(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, because after setuid the process may no longer change it. Status 255
    // is kept for a failure here, so the caller sees -1 for it, as for a death by signal.
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(255);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

void runAsNobody(const std::string& root, std::string& program, std::vector<std::string>& args) {
  if (::geteuid() != 0) return;
  giveToNobody(root);
  // The old program becomes the last inserted argument before its name is replaced: "/t/app" with
  // "x" turns into setpriv, its three options, "/t/app", "x".
  args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
  program = "/usr/bin/setpriv";
}

// While a program runs from a file, the system refuses to write it ("text file busy"), as
// Windows refuses a file in use.
UpdaterChild holdFileBusy(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  // The file has to be a real program to be held busy, so whatever stood at path is overwritten
  // with a copy of sleep.
  fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(path.c_str(), path.c_str(), "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until the program is running (its image mapped).
  std::error_code ec;
  // Waits at most 500 times 10 ms, about five seconds. The link holds a resolved absolute path, so
  // path must be given in that form to match.
  for (int i = 0; i < 500; ++i) {
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == path) break;
    ::usleep(10000);
  }
  return {.pid = pid};
}

}  // namespace testsupport
