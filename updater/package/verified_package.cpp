#include "updater/package/verified_package.h"

#include <algorithm>
#include <vector>

#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/fs_ops.h"
#include "platform/sha256.h"
#include "updater/package/private_copies.h"

namespace updater {
namespace {

constexpr size_t kChunkSize = size_t(1) << 20;
constexpr const char* kCopyName = "package.zip";

// Copies size bytes, hashing each chunk as it is written.
base::Result<std::string> copyHashing(const platform::InputFile& from, uint64_t size,
                                      platform::OutputFile& to) {
  platform::Sha256Stream hash;
  std::vector<char> chunk(kChunkSize);
  for (uint64_t offset = 0; offset < size;) {
    const size_t n = size_t(std::min<uint64_t>(kChunkSize, size - offset));
    if (auto read = from.readExactAt(offset, chunk.data(), n); !read) {
      return std::unexpected(read.error());
    }
    const std::string_view bytes(chunk.data(), n);
    hash.add(bytes);
    if (auto written = to.write(bytes); !written) return std::unexpected(written.error());
    offset += n;
  }
  if (auto closed = to.close(); !closed) return std::unexpected(closed.error());
  return hash.finish();
}

}  // namespace

VerifiedPackage::VerifiedPackage(VerifiedPackage&& other) noexcept
    : path_(std::move(other.path_)), privateFolder_(std::move(other.privateFolder_)) {
  other.privateFolder_.clear();
}

VerifiedPackage::~VerifiedPackage() {
  if (privateFolder_.empty()) return;
  (void)platform::removePath(path_);
  (void)platform::removePath(privateFolder_);
}

base::Result<PackageCopy> PackageCopy::make(const std::string& packagePath) {
  auto from = platform::InputFile::open(packagePath);
  if (!from) return std::unexpected(from.error());
  const auto size = from->size();
  if (!size) return std::unexpected(size.error());
  auto folder = platform::makeUniqueDirectory(platform::tempDir(), privateCopyPrefix());
  if (!folder) return std::unexpected(folder.error());
  // Owns the folder from here on, so every failure below removes what was made.
  VerifiedPackage copy(*folder + '/' + kCopyName, *folder);
  auto to = platform::OutputFile::create(copy.path(), 0600);
  if (!to) return std::unexpected(to.error());
  auto sha256 = copyHashing(*from, *size, *to);
  if (!sha256) return std::unexpected(sha256.error());
  return PackageCopy{std::move(copy), std::move(*sha256)};
}

}  // namespace updater
