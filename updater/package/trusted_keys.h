#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace updater {

// The installation's folder of the publisher's public keys, one PEM file each. Updates keep it
// and never take it from a package.
inline constexpr const char* kTrustedKeysFolder = ".update-keys";
// The package's file of the publisher's next public keys (PEM blocks one after another).
inline constexpr const char* kNextKeysName = "update-next-keys.pem";

struct TrustedKey {
  std::string file;  // the file's name inside the folder
  std::string pem;
};

struct TrustedKeys {
  std::vector<TrustedKey> usable;
  std::vector<std::string> unusable;  // names of files that hold no P-256 public key
  bool empty() const { return usable.empty() && unusable.empty(); }
};

// Every file in the installation's key folder, except names starting with "." (temporary files
// of an interrupted write). A missing folder holds no keys; an unreadable one is an error.
base::Result<TrustedKeys> loadTrustedKeys(const std::string& installDir);

// The "PUBLIC KEY" PEM blocks of a text, each from its BEGIN line to its END line.
std::vector<std::string> pemPublicKeyBlocks(std::string_view text);

// The package's next keys, if it carries the file: only the call site decides it was verified.
base::Result<std::vector<std::string>> readNextKeys(const std::string& zipPath);

// Adds a P-256 public key to the folder unless the same key is already trusted; answers the
// file name written, or an empty name when it was trusted already.
base::Result<std::string> addTrustedKey(const std::string& installDir, const std::string& pem,
                                        const TrustedKeys& current);

}  // namespace updater
