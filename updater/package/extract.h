#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "updater/coordination/retry.h"
#include "updater/package/zip_reader.h"

namespace updater {

struct ExtractOptions {
  RetryPolicy retry;  // how writes of files held by other processes are retried
};

// What an extraction did: the regular files written, and whether it got to the end.
struct ExtractOutcome {
  int filesWritten = 0;
  base::Result<void> status;
  explicit operator bool() const { return status.has_value(); }
};

// Unpacks a package zip into destination (made as needed), skipping preserved paths. Each file is
// streamed, flushed to disk and retried while another process holds it. Stops at the first
// failure: files written before it stay, the file being written is removed. An entry that would
// land outside destination stops it with "非法的 zip 路径: " and the stored name; a second entry
// for the same file stops it too.
ExtractOutcome ExtractZip(const ZipFile& zip, const std::string& destination,
                          const std::vector<std::string>& preserve,
                          const ExtractOptions& options = {});

// The preserve set: each trimmed entry, without a trailing "/", and with "/" appended.
std::set<std::string> normalizePreserve(const std::vector<std::string>& preserve);

// Whether an entry name (leading "./" ignored) is a set member or lies under a member folder.
bool isPreserved(std::string_view entryName, const std::set<std::string>& preserveSet);

}  // namespace updater
