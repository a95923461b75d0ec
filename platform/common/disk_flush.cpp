#include "platform/disk_flush.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "platform/common/path_flush.h"

namespace platform {
namespace {

// A flush mostly waits for the disk and the journal; more flushes in flight let the file system
// commit them together, so this is not bound by the number of cores.
constexpr size_t kFlushThreads = 32;

}  // namespace

FlushOutcome flushPaths(const std::vector<std::string>& paths) {
  if (paths.size() > 1) detail::startBatchFlush(paths);
  std::vector<std::optional<base::Error>> errors(paths.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next++; i < paths.size(); i = next++) {
      if (auto flushed = detail::flushOnePath(paths[i]); !flushed) errors[i] = flushed.error();
    }
  };
  const size_t helpers = std::min(kFlushThreads, paths.size()) - (paths.empty() ? 0 : 1);
  std::vector<std::jthread> threads;
  threads.reserve(helpers);
  for (size_t i = 0; i < helpers; ++i) threads.emplace_back(worker);
  worker();
  threads.clear();  // joins

  FlushOutcome outcome;
  const auto failed = std::find_if(errors.begin(), errors.end(),
                                   [](const auto& error) { return error.has_value(); });
  outcome.flushedPrefix = size_t(failed - errors.begin());
  if (failed != errors.end()) outcome.status = std::unexpected(**failed);
  return outcome;
}

}  // namespace platform
