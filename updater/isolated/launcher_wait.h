#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"

namespace updater::isolated {

// Returns once no launcher holds the root's launcher mutex; fails with the mutex error when one
// still holds it after limit (or at once on any other error). Polls every pause; holds nothing.
base::Result<void> waitLauncherExit(
    const std::string& root, std::chrono::milliseconds limit,
    std::chrono::milliseconds pause = std::chrono::milliseconds(100));

// The launcher's final word on version: true for "success", false for "failed"; nothing when no
// such result for this version appeared in "update-result.json" within limit. Results for other
// versions, other statuses and unreadable files are waited past.
std::optional<bool> waitLauncherResult(const std::string& root, const std::string& version,
                                       std::chrono::milliseconds limit,
                                       std::chrono::milliseconds poll);

}  // namespace updater::isolated
