#pragma once

#include <functional>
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
  // Resolved names that are never written, besides the preserved ones (the updater's own files).
  std::function<bool(std::string_view resolvedName)> keepOut = {};
  // Called with each file's path before it is written; an error stops the extraction there.
  std::function<base::Result<void>(const std::string& target)> beforeFile = {};
};

// What an extraction did: the regular files written, and whether it got to the end.
struct ExtractOutcome {
  int filesWritten = 0;
  base::Result<void> status;
  explicit operator bool() const { return status.has_value(); }
};

// Unpacks a package zip into destination (made as needed), skipping preserved paths. Names are
// resolved first ("\" as "/", "." and ".." worked out) and every rule applies to that. Each file is
// streamed, flushed to disk and retried while another process holds it. Stops at the first
// failure: files written before it stay, the file being written is removed. An entry that would
// land outside destination stops it with "非法的 zip 路径: " and the stored name; a second entry
// for the same file stops it too.
ExtractOutcome ExtractZip(const ZipFile& zip, const std::string& destination,
                          const std::vector<std::string>& preserve,
                          const ExtractOptions& options = {});

// The preserve set: each rule's resolved path (resolveRulePath), in the file system's key form,
// without and with a trailing "/". Rules that name nothing inside are left out. Extraction,
// backup, restore and recovery all use this one set.
std::set<std::string> normalizePreserve(const std::vector<std::string>& preserve);

// Whether an entry name or relative path, once resolved, is a set member or lies under a member
// folder. A name that does not resolve inside is not preserved (extraction refuses it).
bool isPreserved(std::string_view entryName, const std::set<std::string>& preserveSet);

}  // namespace updater
