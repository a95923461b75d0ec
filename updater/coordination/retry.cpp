/*
 * Repeats a file operation while its failure, searched through the whole cause chain, is a
 * file-in-use code.
 */
#include "updater/coordination/retry.h"

#include "platform/file_errors.h"

namespace updater {

bool isRetryableWindowsFileError(const base::Error& error) {
  for (const base::Error* e = &error; e; e = e->cause()) {
    if (platform::isFileInUseCode(e->code())) return true;
  }
  return false;
}

base::Result<void> retryFileOperation(const std::function<base::Result<void>()>& op,
                                      const RetryPolicy& policy) {
  base::Result<void> last;
  for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
    last = op();
    if (last || !isRetryableWindowsFileError(last.error())) return last;
    // No pause follows the last attempt: the default 40 attempts sleep 39 times 250 ms, 9.75 s in
    // all.
    if (attempt < policy.attempts) policy.clock->sleepFor(policy.pause);
  }
  return last;
}

}  // namespace updater
