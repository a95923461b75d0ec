#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "updater/package/public_key.h"
#include "updater/package/zip_reader.h"

namespace updater {

// The installation's folder of the publisher's public keys, one file each (PEM or DER). Updates
// keep it and never take it from a package.
inline constexpr const char* kTrustedKeysFolder = ".update-keys";
// The package's file of the publisher's next public keys (PEM blocks one after another).
inline constexpr const char* kNextKeysName = "update-next-keys.pem";

struct TrustedKey {
  std::string file;  // the file's name inside the folder
  P256PublicKey key;
};

struct TrustedKeys {
  std::vector<TrustedKey> usable;
  std::vector<std::string> unusable;  // names of files that hold no P-256 public key
  bool empty() const { return usable.empty() && unusable.empty(); }
};

// Every file in the installation's key folder, except names starting with "." (temporary files
// of an interrupted write). A missing folder holds no keys; an unreadable one is an error.
base::Result<TrustedKeys> loadTrustedKeys(const std::string& installDir);
// The same for any folder of key files.
base::Result<TrustedKeys> loadKeysFolder(const std::string& folder);

// One key file, opened once: refused when it is no regular file or too large for a key file.
base::Result<P256PublicKey> readKeyFile(const std::string& path);

// The "PUBLIC KEY" PEM blocks of a text, each from its BEGIN line to its END line.
std::vector<std::string> pemPublicKeyBlocks(std::string_view text);

// The package's next keys, if it carries the file: only the call site decides it was verified.
base::Result<std::vector<std::string>> readNextKeys(const ZipFile& package);

// Adds a PEM P-256 public key to the folder unless the same key (in any of its encodings) is
// already trusted; answers the file name written, or an empty name when it was trusted already.
base::Result<std::string> addTrustedKey(const std::string& installDir, const std::string& pem,
                                        const TrustedKeys& current);

}  // namespace updater
