#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace updater {

inline constexpr const char* kUpdateResultName = "update-result.json";

// "update-result.json" in the installation directory: the outcome of the last update.
struct UpdateResult {
  std::string Status;
  std::string Reason;
  std::string OldVer;     // "old_version"
  std::string NewVer;     // "new_version"
  std::string UpdatedAt;  // "updated_at"
};

// Compact JSON with the keys status, reason, old_version, new_version, updated_at in that order.
std::string encodeUpdateResult(const UpdateResult& result);
// Keys matched ignoring case, unknown keys ignored, a wrong type fails.
base::Result<UpdateResult> decodeUpdateResult(std::string_view json);

// The last update's result; none (and no error) when the file does not exist.
base::Result<std::optional<UpdateResult>> ReadUpdateResult(const std::string& installDir);

// Removes the result file; a missing file is not an error.
base::Result<void> ClearUpdateResult(const std::string& installDir);

}  // namespace updater
