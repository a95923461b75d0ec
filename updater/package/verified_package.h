#pragma once

#include <expected>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/file_io.h"
#include "updater/package/zip_reader.h"

namespace updater {

// The package file every step after the publisher check reads. A checked package is a private
// copy whose bytes were hashed as they were written, and which every later step reads through
// the same open handle, never by its name again: nobody can change or swap the package between
// its check and its use. The copy is removed with this object. An installation that checks
// nothing reads the given file itself.
class VerifiedPackage {
 public:
  explicit VerifiedPackage(std::string givenPath) : path_(std::move(givenPath)) {}
  VerifiedPackage(VerifiedPackage&& other) noexcept;
  VerifiedPackage& operator=(VerifiedPackage&&) = delete;
  ~VerifiedPackage();

  const std::string& path() const { return path_; }
  // What readers of the package open: the copy's handle, or the given path.
  ZipFile zip() const { return file_ ? ZipFile(path_, file_) : ZipFile(path_); }
  // Whether this is a copy that passed the publisher check (or was rebuilt from one).
  bool checked() const { return checked_; }

  // A package being written into path inside a private folder of its own, which goes with it;
  // checked when what it is made from was. open() makes it readable through its handle.
  static VerifiedPackage inPrivateFolder(std::string path, std::string privateFolder, bool checked);
  base::Result<void> open();

 private:
  friend struct PackageCopy;
  VerifiedPackage(std::string path, std::string privateFolder, bool checked)
      : path_(std::move(path)), privateFolder_(std::move(privateFolder)), checked_(checked) {}

  std::string path_;
  std::string privateFolder_;  // empty when path is the given file
  bool checked_ = false;
  std::shared_ptr<const platform::InputFile> file_;  // the copy, open while this lives
};

enum class PackageCopyFault {
  unreadable,  // the package is not a regular file, or reading or copying it failed
  noRoom,      // the temporary folder has less room than the package needs
};

struct PackageCopyError {
  PackageCopyFault fault;
  base::Error error;
};

// A package copied into a new folder only this user may enter, with the SHA-256 of the bytes
// copied.
struct PackageCopy {
  VerifiedPackage package;
  std::string sha256;

  // Streams the package into the copy, opening it once; refuses what is not a regular file and
  // a package larger than the room left in the temporary folder before copying anything.
  // Nothing is left behind on failure.
  static std::expected<PackageCopy, PackageCopyError> make(const std::string& packagePath);
};

}  // namespace updater
