/*
 * Decides whether a package may be used and hands back the one to read from. Leftover copies are
 * cleared, the trusted keys loaded and the signature file read; then the package is copied, and
 * the copy's hash is tried against the usable keys. With no keys installed the answer is the
 * original path, otherwise the checked copy. Each refusal goes through refuse, so all share one
 * bilingual form.
 */
#include "updater/package/signature_check.h"

#include <fmt/format.h>

#include "platform/env.h"
#include "updater/package/ecdsa_signature.h"
#include "updater/package/private_copies.h"
#include "updater/package/signature_file.h"
#include "updater/package/trusted_keys.h"

namespace updater {
namespace {

constexpr const char* kRefused = "更新包签名校验失败：";
constexpr const char* kRefusedEn = "Package signature check failed: ";

// Builds "<prefix><chinese> / <prefix><english>", followed by ": " and the detail when there is
// one.
std::unexpected<base::Error> refuse(const std::string& chinese, const std::string& english,
                                    const std::string& detail = "") {
  std::string text = fmt::format("{}{} / {}{}", kRefused, chinese, kRefusedEn, english);
  if (!detail.empty()) text += ": " + detail;
  return base::fail(text);
}

// Keeps the order of keys.usable: the index findSigningKey answers is used on that list to name
// the matching file.
std::vector<P256PublicKey> publicKeys(const TrustedKeys& keys) {
  std::vector<P256PublicKey> all;
  for (const TrustedKey& key : keys.usable) all.push_back(key.key);
  return all;
}

}  // namespace

base::Result<VerifiedPackage> checkPackageSignature(const std::string& installDir,
                                                    const std::string& zipPath, updateLogger& log) {
  // Copies of runs that were killed would stay in the temporary folder for good.
  removeAbandonedPrivateCopies(platform::tempDir(), log);
  const auto keys = loadTrustedKeys(installDir);
  // An unreadable folder is refused rather than treated as empty, since an empty one would let the
  // package pass unverified.
  if (!keys)
    return refuse("受信任公钥目录无法读取", "trusted keys folder unreadable", keys.error().text());
  if (keys->empty()) {
    log.Logf(
        "未安装受信任公钥，更新包不做签名校验 / No trusted keys in {}; packages are not "
        "verified",
        kTrustedKeysFolder);
    return VerifiedPackage(zipPath);
  }
  for (const std::string& file : keys->unusable) {
    log.Logf(
        "[警告] 受信任公钥无效，已跳过 / Trusted key is not a valid P-256 public key, "
        "skipped: {}/{}",
        kTrustedKeysFolder, file);
  }
  // Differs from having no keys at all: a folder holding just one broken key file refuses every
  // package, so a damaged key does not switch the check off.
  if (keys->usable.empty()) {
    return refuse("没有有效的受信任公钥", "no valid P-256 trusted key",
                  fmt::format("{}", fmt::join(keys->unusable, ", ")));
  }
  // Read before the copy is made, so a package without a usable signature costs no copying or
  // temporary space.
  const auto signature = readPackageSignature(zipPath);
  if (!signature) {
    if (signature.error().fault == SignatureFileFault::missing) {
      return refuse("缺少签名文件", "no signature file", signature.error().detail);
    }
    return refuse("签名无法读取", "unreadable signature", signature.error().detail);
  }
  // The check reads the package once, into a copy nobody else can change; that copy is what the
  // update unpacks.
  auto copy = PackageCopy::make(zipPath);
  // Lack of room is told apart because it is cured by freeing space, not by fetching the package
  // again.
  if (!copy && copy.error().fault == PackageCopyFault::noRoom) {
    return refuse("临时目录空间不足", "not enough room in the temporary folder",
                  copy.error().error.text());
  }
  if (!copy) return refuse("更新包无法读取", "package unreadable", copy.error().error.text());
  // Hashes the copy, not the file at zipPath: a change to that file after copying affects neither
  // the check nor what is unpacked.
  const auto match = findSigningKey(copy->sha256, *signature, publicKeys(*keys));
  if (!match) return refuse("没有受信任公钥与签名匹配", "no trusted key matches");
  log.Logf("更新包签名已验证 / Package signature verified: {}/{}", kTrustedKeysFolder,
           keys->usable[*match].file);
  // Moves the copy out to the caller, who holds it from here on; on the refusal above it stays in
  // the local variable and goes with it.
  return std::move(copy->package);
}

}  // namespace updater
