#include "platform/common/path_flush.h"
#include "platform/windows/win_file.h"

namespace platform::detail {

base::Result<void> flushOnePath(const std::string& path) {
  return win::flushPath(path);
}

// Windows flushes one handle at a time; there is nothing to start for the batch.
void startBatchFlush(const std::vector<std::string>&) {}

}  // namespace platform::detail
