#pragma once

#include <string>

#include "base/error.h"

namespace updater {

// The package file every step after the publisher check reads. A checked package is a private
// copy whose bytes were hashed as they were written, so nobody can change or swap the package
// between its check and its use; the copy is removed with this object. An installation that
// checks nothing reads the given file itself.
class VerifiedPackage {
 public:
  explicit VerifiedPackage(std::string givenPath) : path_(std::move(givenPath)) {}
  VerifiedPackage(VerifiedPackage&& other) noexcept;
  VerifiedPackage& operator=(VerifiedPackage&&) = delete;
  ~VerifiedPackage();

  const std::string& path() const { return path_; }
  // Whether this is a copy that passed the publisher check.
  bool checked() const { return !privateFolder_.empty(); }

 private:
  friend struct PackageCopy;
  VerifiedPackage(std::string path, std::string privateFolder)
      : path_(std::move(path)), privateFolder_(std::move(privateFolder)) {}

  std::string path_;
  std::string privateFolder_;  // empty when path is the given file
};

// A package copied into a new folder only this user may enter, with the SHA-256 of the bytes
// copied.
struct PackageCopy {
  VerifiedPackage package;
  std::string sha256;

  // Streams the package into the copy; nothing is left behind on failure.
  static base::Result<PackageCopy> make(const std::string& packagePath);
};

}  // namespace updater
