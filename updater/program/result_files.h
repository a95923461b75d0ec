#pragma once

#include <string>

namespace updater {

// The outcome of an update as left in "update-result.json"; every key is always written.
struct updateResult {
  std::string Status;  // "success" or "failed"
  std::string Reason;  // empty on success
  std::string OldVer;
  std::string NewVer;
  std::string UpdatedAt;  // timeNow()
};

// The indented JSON of the result file, keys in field order.
std::string encodeUpdateResult(const updateResult& result);

// Writes "update-result.json" in the installation directory; failures are ignored.
void writeResult(const std::string& installDir, const std::string& status,
                 const std::string& reason, const std::string& oldVersion,
                 const std::string& newVersion);

// Writes ".update-confirmed" (confirmed_at, from, version) after a successful update; failures
// are ignored.
void writeConfirmed(const std::string& installDir, const std::string& version,
                    const std::string& fromVersion);

}  // namespace updater
