#include "updater/program/copy.h"

#include <array>
#include <filesystem>

#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "updater/package/durable_tree.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

base::Error fsError(const std::string& op, const fs::path& path, const std::error_code& ec) {
  return base::pathError(op, base::pathToUtf8(path), ec.value());
}

// A bare file name has an empty parent path; "." stands for the current folder, so makeDirectories
// gets a usable name.
std::string parentOf(const std::string& path) {
  const auto parent = base::utf8ToPath(path).parent_path();
  return parent.empty() ? "." : base::pathToUtf8(parent);
}

base::Result<void> copyFileOnce(const std::string& source, const std::string& target, unsigned mode,
                                bool flush) {
  if (auto made = platform::makeDirectories(parentOf(target), 0755); !made) return made;
  // The source is opened before the target, because opening the target empties it: an unreadable
  // source leaves an existing target as it was.
  auto from = platform::openFile(source, platform::OpenMode::read);
  if (!from) return std::unexpected(from.error());
  auto to = platform::openFile(target, platform::OpenMode::truncate, mode);
  if (!to) return std::unexpected(to.error());
  auto copied = to->writeRestOf(*from);
  if (copied && flush) copied = to->sync();
  // The target is closed whether or not the copy worked, and its result matters because some file
  // systems report a failed write only at close. An earlier copy or sync error takes precedence.
  // The source was just read, so its close result can be dropped.
  const auto closed = to->close();
  (void)from->close();
  if (!copied) return copied;
  return closed;
}

// The top-level entries of an installation that make up its program.
bool belongsToSnapshot(const std::string& name, const std::string& exeName) {
  // Names must match exactly, letter case included. ".updates" is not among them, which keeps the
  // snapshot from copying earlier releases and itself.
  static const std::array<std::string_view, 7> kProgramEntries = {
      "admin", "web", "static", "libs", "tools", "internal", "update-manifest.json"};
  if (name == exeName) return true;
  for (const auto entry : kProgramEntries) {
    if (name == entry) return true;
  }
  return false;
}

base::Result<void> copyItem(const fs::path& item, const fs::path& target) {
  std::error_code ec;
  // symlink_status describes the link and not what it points to, so a link to a folder is
  // recreated as a link instead of becoming a real folder.
  const auto status = fs::symlink_status(item, ec);
  if (ec) return std::unexpected(fsError("lstat", item, ec));
  const unsigned mode = unsigned(status.permissions()) & 07777;
  if (fs::is_symlink(status)) return copySymlink(base::pathToUtf8(item), base::pathToUtf8(target));
  if (fs::is_directory(status)) {
    if (auto made = platform::makeDirectories(base::pathToUtf8(target), mode); !made) return made;
    return {};
  }
  return copyFileUnflushed(base::pathToUtf8(item), base::pathToUtf8(target), mode);
}

// Copies one top-level entry with its whole tree, links copied as links, never followed; the
// caller flushes the copy.
base::Result<void> copyTree(const fs::path& entry, const fs::path& target) {
  if (auto copied = copyItem(entry, target); !copied) return copied;
  std::error_code ec;
  // Files and links are complete after copyItem. Stopping here also matters for a link to a
  // folder, since the iterator would open the folder behind it.
  if (!fs::is_directory(fs::symlink_status(entry, ec))) return {};
  fs::recursive_directory_iterator it(entry, ec);
  if (ec) return std::unexpected(fsError("open", entry, ec));
  // A folder is visited before its contents, so copyItem has made it with its own mode before
  // anything is put inside. When increment fails the iterator becomes the end iterator; the loop
  // then stops and the check of ec below tells an error from a normal end.
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path item = it->path();
    // The path below entry is kept: for entry "/opt/app/web", the item "/opt/app/web/css/a.css"
    // goes to "css/a.css" under target.
    if (auto copied = copyItem(item, target / item.lexically_relative(entry)); !copied) {
      return copied;
    }
  }
  if (ec) return std::unexpected(fsError("read", entry, ec));
  return {};
}

}  // namespace

base::Result<void> copyFile(const std::string& source, const std::string& target, unsigned mode,
                            const RetryPolicy& retry) {
  // An attempt starts from the beginning and truncates the target again, so bytes left by a failed
  // attempt do not survive into the next one.
  return retryFileOperation([&] { return copyFileOnce(source, target, mode, true); }, retry);
}

base::Result<void> copyFileUnflushed(const std::string& source, const std::string& target,
                                     unsigned mode, const RetryPolicy& retry) {
  return retryFileOperation([&] { return copyFileOnce(source, target, mode, false); }, retry);
}

// Where the standard library sees no links (MinGW's reports every link as what it points to, so
// trees there are copied with links followed), this is never reached; called anyway, it fails
// with "not supported" rather than copy something else.
base::Result<void> copySymlink(const std::string& source, const std::string& target) {
  std::error_code ec;
  const fs::path sourcePath = base::utf8ToPath(source);
  const fs::path targetPath = base::utf8ToPath(target);
  const fs::path linkText = fs::read_symlink(sourcePath, ec);
  if (ec) return std::unexpected(fsError("readlink", sourcePath, ec));
  if (auto made = platform::makeDirectories(parentOf(target), 0755); !made) return made;
  if (auto removed = platform::removeTree(target); !removed) return removed;
  return platform::createSymlink(base::pathToUtf8(linkText), target);
}

base::Result<std::string> snapshotLegacyProgram(const std::string& root,
                                                const std::string& exeName) {
  const fs::path rootPath = base::utf8ToPath(root);
  const std::string releases = base::pathToUtf8(rootPath / ".updates" / "releases");
  if (auto made = platform::makeDirectories(releases, 0755); !made) {
    return std::unexpected(made.error());
  }
  const auto snapshot = platform::makeUniqueDirectory(releases, "baseline-");
  if (!snapshot) return std::unexpected(snapshot.error());

  std::error_code ec;
  fs::directory_iterator entries(rootPath, ec);
  if (ec) return std::unexpected(fsError("open", rootPath, ec));
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::path entry = entries->path();
    const std::string name = base::pathToUtf8(entry.filename());
    if (!belongsToSnapshot(name, exeName)) continue;
    if (auto copied = copyTree(entry, base::utf8ToPath(*snapshot) / entry.filename()); !copied) {
      return std::unexpected(copied.error());
    }
  }
  if (ec) return std::unexpected(fsError("read", rootPath, ec));
  const fs::path exe = base::utf8ToPath(*snapshot) / base::utf8ToPath(exeName);
  // Listed entries may be absent, but the executable must be there. status follows links, so a
  // link with a missing target fails as well. When ec holds no error of its own, "no such file" is
  // reported.
  if (!fs::exists(fs::status(exe, ec))) {
    return std::unexpected(
        fsError("stat", exe, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  if (auto flushed = flushTree(*snapshot, root); !flushed) return std::unexpected(flushed.error());
  // The answer is relative to root, in the form ".updates/releases/baseline-...", although the
  // copying used the full path.
  return base::pathToUtf8(fs::path(".updates") / "releases" /
                          base::utf8ToPath(*snapshot).filename());
}

}  // namespace updater
