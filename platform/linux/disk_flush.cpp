#include "platform/disk_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

namespace platform {
namespace {

// A flush mostly waits for the disk and the journal; more flushes in flight let the file system
// commit them together, so this is not bound by the number of cores.
constexpr size_t kFlushThreads = 32;

// errno of opening and flushing one path, 0 when it is on stable storage. A file its owner may
// write but not read is opened for writing (never truncated) instead.
int flushOne(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd);
  const int err = rc != 0 ? errno : 0;
  ::close(fd);
  return err;
}

// Writes back the whole file system that holds path in one go, so that the flushes of the
// single files that follow find little left to write. Only a head start: each file's own flush
// still makes the guarantee and reports its error, because the kernel keeps a write-back error
// for every file until a flush of that file has seen it.
void startFileSystemFlush(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

}  // namespace

FlushOutcome flushPaths(const std::vector<std::string>& paths) {
  if (paths.size() > 1) startFileSystemFlush(paths.front());
  std::vector<int> errors(paths.size(), 0);
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next++; i < paths.size(); i = next++) errors[i] = flushOne(paths[i]);
  };
  const size_t helpers = std::min(kFlushThreads, paths.size()) - (paths.empty() ? 0 : 1);
  std::vector<std::jthread> threads;
  threads.reserve(helpers);
  for (size_t i = 0; i < helpers; ++i) threads.emplace_back(worker);
  worker();
  threads.clear();  // joins

  FlushOutcome outcome;
  const auto failed = std::find_if(errors.begin(), errors.end(), [](int e) { return e != 0; });
  outcome.flushedPrefix = size_t(failed - errors.begin());
  if (failed != errors.end()) {
    outcome.status =
        std::unexpected(base::pathError("sync", paths[outcome.flushedPrefix], *failed));
  }
  return outcome;
}

}  // namespace platform
