// verify-package <public key file | key folder> <package.zip>
// Checks <package.zip>.sig the way the updater does, with the updater's own code: exit 0 and
// "verified" when the signature verifies with the key (or one key of the folder), 1 when not,
// 2 on a usage error.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/utf8_path.h"
#include "platform/file_io.h"
#include "platform/sha256.h"
#include "updater/package/ecdsa_signature.h"
#include "updater/package/signature_file.h"
#include "updater/package/trusted_keys.h"

namespace {

int refuse(const std::string& why) {
  std::fprintf(stderr, "verify-package: %s\n", why.c_str());
  return 1;
}

base::Result<std::string> packageDigest(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return std::unexpected(file.error());
  const auto size = file->size();
  if (!size) return std::unexpected(size.error());
  platform::Sha256Stream hash;
  std::string chunk(size_t(1) << 20, '\0');
  for (uint64_t offset = 0; offset < *size;) {
    const size_t n = size_t(std::min<uint64_t>(chunk.size(), *size - offset));
    if (auto read = file->readExactAt(offset, chunk.data(), n); !read) {
      return std::unexpected(read.error());
    }
    hash.add(std::string_view(chunk.data(), n));
    offset += n;
  }
  return hash.finish();
}

// The keys as the updater takes them: every usable file of a folder, or the one file given.
base::Result<updater::TrustedKeys> keysAt(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(base::utf8ToPath(path), ec)) {
    return updater::loadKeysFolder(path);
  }
  updater::TrustedKeys keys;
  if (auto key = updater::readKeyFile(path)) {
    keys.usable.push_back({path, *key});
  } else {
    keys.unusable.push_back(path + " (" + key.error().text() + ")");
  }
  return keys;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: verify-package <public key file | key folder> <package.zip>\n");
    return 2;
  }
  const std::string keyPath = argv[1];
  const std::string package = argv[2];
  const auto keys = keysAt(keyPath);
  if (!keys) return refuse(keys.error().text());
  for (const std::string& file : keys->unusable) {
    std::fprintf(stderr, "skipped, not a P-256 public key: %s\n", file.c_str());
  }
  if (keys->usable.empty()) return refuse("no valid P-256 public key in " + keyPath);
  const auto signature = updater::readPackageSignature(package);
  if (!signature) return refuse("unreadable signature: " + signature.error().detail);
  const auto digest = packageDigest(package);
  if (!digest) return refuse("package unreadable: " + digest.error().text());
  std::vector<updater::P256PublicKey> publicKeys;
  for (const auto& key : keys->usable) publicKeys.push_back(key.key);
  const auto match = updater::findSigningKey(*digest, *signature, publicKeys);
  if (!match) return refuse("no key matches the signature of " + package);
  std::string keyName = keys->usable[*match].file;
  if (keyName != keyPath) keyName = keyPath + "/" + keyName;
  std::printf("verified: %s with %s\n", package.c_str(), keyName.c_str());
  return 0;
}
