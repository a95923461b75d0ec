/*
 * Names the private folders that hold package copies and, on a later run, clears out those whose
 * process has ended. privateCopyPrefix writes the process id and start ticks into the name and
 * recordedOwner reads them back, so both must keep the same layout. A folder is removed only after
 * its name, its owner's state and its ownership have been tested, in that order.
 */
#include "updater/package/private_copies.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/utf8_path.h"
#include "platform/env.h"
#include "platform/fs_ops.h"
#include "platform/path_identity.h"
#include "platform/process.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "update-package-";

struct Owner {
  int pid = 0;
  int64_t ticks = 0;
};

// Takes a number and the "-" behind it off the front of text: "412-98-x" gives 412 and leaves
// "98-x". A number that overflows or ends the text fails, and text then stays as it was.
bool takeNumber(std::string_view& text, int64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end == text.data() || end == text.data() + text.size() || *end != '-') {
    return false;
  }
  text.remove_prefix(size_t(end - text.data()) + 1);
  return true;
}

// The owner a folder name records: "update-package-<pid>-<ticks>-<random>".
std::optional<Owner> recordedOwner(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  int64_t pid = 0;
  int64_t ticks = 0;
  if (!takeNumber(name, pid) || !takeNumber(name, ticks) || name.empty()) return std::nullopt;
  // from_chars accepts a minus sign, and a pid of 2147483648 would not fit the int below, so both
  // are refused here.
  if (pid <= 0 || pid > INT32_MAX || ticks <= 0) return std::nullopt;
  return Owner{int(pid), ticks};
}

// Systems reuse process ids, so a running process with this pid counts as the owner only when its
// start ticks match too.
bool stillRuns(const Owner& owner) {
  const auto ticks = platform::processStartTicks(owner.pid);
  return ticks && *ticks == owner.ticks;
}

}  // namespace

base::Result<void> removePrivateFolder(const std::string& path) {
  return platform::removeTree(path);
}

std::string privateCopyPrefix() {
  const int self = platform::currentPid();
  const auto ticks = platform::processStartTicks(self);
  // Without its start time a folder records no owner, and no later run ever takes it for left.
  if (!ticks) return std::string(kPrefix);
  return std::string(kPrefix) + std::to_string(self) + "-" + std::to_string(*ticks) + "-";
}

void removeAbandonedPrivateCopies(const std::string& tempDir, updateLogger& log) {
  const auto names = platform::listNames(tempDir);
  if (!names) return;
  for (const std::string& name : *names) {
    const auto owner = recordedOwner(name);
    if (!owner || stillRuns(*owner)) continue;
    const std::string path = base::joinUtf8Path(tempDir, name);
    if (!platform::isOwnFolder(path)) continue;
    // A folder that cannot be removed is logged and passed over, so it does not keep the others
    // from being cleared.
    if (auto removed = removePrivateFolder(path); !removed) {
      log.Logf(
          "[警告] 清理已结束运行的更新包副本失败 / Cannot remove a package copy left by an ended "
          "run: {}",
          removed.error().text());
      continue;
    }
    log.Logf("已清理已结束运行遗留的更新包副本 / Removed a package copy left by an ended run: {}",
             path);
  }
}

}  // namespace updater
