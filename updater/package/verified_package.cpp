/*
 * Copies a package into a new private folder while hashing it, and ties the folder's lifetime to
 * the VerifiedPackage that names it. PackageCopy::make checks size and room first, creates the
 * folder, hands it to a VerifiedPackage and only then writes, so an early return cleans up through
 * the destructor. The handle the copy was written through stays in file_ and serves the later
 * reads.
 */
#include "updater/package/verified_package.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <vector>

#include "base/utf8_path.h"
#include "platform/env.h"
#include "platform/fs_ops.h"
#include "platform/sha256.h"
#include "updater/package/private_copies.h"
#include "updater/program/test_hooks.h"

namespace updater {
namespace {

constexpr size_t kChunkSize = size_t(1) << 20;
constexpr const char* kCopyName = "package.zip";

std::unexpected<PackageCopyError> unreadable(base::Error error) {
  return std::unexpected(PackageCopyError{PackageCopyFault::unreadable, std::move(error)});
}

// The room the copy may take: what the file system has left, or less in tests that say so.
base::Result<uint64_t> roomIn(const std::string& folder) {
  auto room = platform::freeSpace(folder);
  if (!room) return room;
  if (const auto limit = testHook(TestHook::tempRoom)) {
    uint64_t value = 0;
    std::from_chars(limit->data(), limit->data() + limit->size(), value);
    // The test limit can only lower the room. A text that is no number leaves value at 0, which
    // means no room for any package but an empty one.
    room = std::min(*room, value);
  }
  return room;
}

// Copies size bytes, hashing each chunk as it is written.
base::Result<std::string> copyHashing(const platform::InputFile& from, uint64_t size,
                                      const platform::InputFile& to) {
  platform::Sha256Stream hash;
  std::vector<char> chunk(kChunkSize);
  for (uint64_t offset = 0; offset < size;) {
    const size_t n = size_t(std::min<uint64_t>(kChunkSize, size - offset));
    if (auto read = from.readExactAt(offset, chunk.data(), n); !read) {
      return std::unexpected(read.error());
    }
    const std::string_view bytes(chunk.data(), n);
    // The digest is taken from the same buffer that is written, so it describes the bytes copied
    // even if the source file changes meanwhile.
    hash.add(bytes);
    if (auto written = to.writeAt(offset, bytes); !written) return std::unexpected(written.error());
    offset += n;
  }
  return hash.finish();
}

}  // namespace

VerifiedPackage::VerifiedPackage(VerifiedPackage&& other) noexcept
    : path_(std::move(other.path_)),
      privateFolder_(std::move(other.privateFolder_)),
      checked_(other.checked_),
      file_(std::move(other.file_)) {
  // A moved-from string may keep its text. Without this clear the source's destructor would delete
  // the folder that now belongs to the new object.
  other.privateFolder_.clear();
}

VerifiedPackage::~VerifiedPackage() {
  // Empty for a package read where it was given, which must not be deleted, and for an object that
  // has been moved from.
  if (privateFolder_.empty()) return;
  file_.reset();  // Windows deletes no file that is still open without sharing
  (void)platform::removePath(path_);
  // The folder is this run's alone: whatever else came into it goes with it.
  (void)removePrivateFolder(privateFolder_);
}

VerifiedPackage VerifiedPackage::inPrivateFolder(std::string path, std::string privateFolder,
                                                 bool checked) {
  return VerifiedPackage(std::move(path), std::move(privateFolder), checked);
}

// On failure file_ keeps its earlier value, so zip() goes on answering as before the call.
base::Result<void> VerifiedPackage::open() {
  auto file = platform::InputFile::open(path_);
  if (!file) return std::unexpected(file.error());
  file_ = std::make_shared<const platform::InputFile>(std::move(*file));
  return {};
}

std::expected<PackageCopy, PackageCopyError> PackageCopy::make(const std::string& packagePath) {
  auto from = platform::InputFile::open(packagePath);
  if (!from) return unreadable(from.error());
  const auto size = from->size();
  if (!size) return unreadable(size.error());
  const std::string temp = platform::tempDir();
  const auto room = roomIn(temp);
  if (!room) return unreadable(room.error());
  // The size is read once and also bounds the copy, so bytes appended later are not copied. A
  // package exactly as large as the room passes.
  if (*size > *room) {
    return std::unexpected(PackageCopyError{
        PackageCopyFault::noRoom,
        base::Error(fmt::format("{}: {} bytes needed, {} bytes free", temp, *size, *room))});
  }
  auto folder = platform::makePrivateDirectory(temp, privateCopyPrefix());
  if (!folder) return unreadable(folder.error());
  // Owns the folder from here on, so every failure below removes what was made.
  VerifiedPackage copy(*folder + '/' + kCopyName, *folder, true);
  auto to = platform::InputFile::createPrivate(copy.path());
  if (!to) return unreadable(to.error());
  // Stored before the copying starts, so that on a failed copy the destructor closes the handle
  // before it deletes the file.
  copy.file_ = std::make_shared<const platform::InputFile>(std::move(*to));
  auto sha256 = copyHashing(*from, *size, *copy.file_);
  if (!sha256) return unreadable(sha256.error());
  // The move empties the local object's folder name, so its destructor leaves the finished copy
  // alone.
  return PackageCopy{std::move(copy), std::move(*sha256)};
}

}  // namespace updater
