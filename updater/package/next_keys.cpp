/*
 * Carries the next publisher keys from a package into an installation's key folder. holdNextKeys
 * stores them beside the name of the release they came with; trustHeldNextKeys later installs them
 * if that same release is the one committed, and drops the held file. trustNextKeys does the
 * installing and keeps a record of the fingerprints it has met, so a key that was removed does not
 * come back with a later package. Apart from holdNextKeys, which returns its error, failures to
 * read or install keys are at most logged and do not stop the caller.
 */
#include "updater/package/next_keys.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "updater/coordination/atomic_file.h"
#include "updater/launcher/sha256.h"
#include "updater/package/trusted_keys.h"

namespace updater {
namespace {

constexpr std::string_view kReleaseLine = "release=";

// A release folder as recorded, with either separator.
std::string releaseLine(std::string releaseDir) {
  // Writing and comparing both go through this form, so "releases\5" and "releases/5" both become
  // "release=releases/5" and match.
  std::replace(releaseDir.begin(), releaseDir.end(), '\\', '/');
  return std::string(kReleaseLine) + releaseDir;
}

std::string recordPath(const std::string& installDir) {
  return base::joinUtf8Path(base::joinUtf8Path(installDir, kTrustedKeysFolder), kKnownKeysName);
}

std::string heldPath(const std::string& root) {
  return base::joinUtf8Path(base::joinUtf8Path(root, ".updates"), kHeldNextKeysName);
}

base::Result<std::set<std::string>> readRecord(const std::string& installDir) {
  std::set<std::string> known;
  auto text = platform::readFile(recordPath(installDir));
  if (!text) {
    // No record yet means no key has been met. Other read errors are passed on, since an empty set
    // would make removed keys look new.
    if (platform::isNotFound(text.error())) return known;
    return std::unexpected(text.error());
  }
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) known.insert(line);
  }
  return known;
}

base::Result<void> writeRecord(const std::string& installDir, const std::set<std::string>& known) {
  std::string text;
  // The set gives sorted lines without duplicates, one fingerprint each, which is what readRecord
  // splits again.
  for (const std::string& fingerprint : known) text += fingerprint + "\n";
  return WriteFileAtomic(recordPath(installDir), text, 0644);
}

}  // namespace

// Hashes the key's point and not its PEM text, so the same key wrapped or spaced differently keeps
// one fingerprint.
std::string keyFingerprint(const P256PublicKey& key) {
  return sha256Hex(
      std::string_view(reinterpret_cast<const char*>(key.point.data()), key.point.size()));
}

void trustNextKeys(const std::string& installDir, const std::vector<std::string>& pems,
                   updateLogger& log) {
  const auto keys = loadTrustedKeys(installDir);
  const auto record = readRecord(installDir);
  // Without both the installed keys and the record, a removed key cannot be told from a new one,
  // so nothing is installed.
  if (!keys || !record) {
    log.Logf("[警告] 下一组发布公钥未安装 / Next publisher keys not installed: {}",
             (!keys ? keys.error() : record.error()).text());
    return;
  }
  // present holds the keys installed now, record those met before, and known what the record will
  // become. With record A and B, only A installed, and a package bringing A, B and C: A is
  // skipped, B is refused as removed, C is installed, and the new record is A, B, C.
  std::set<std::string> present;
  for (const TrustedKey& key : keys->usable) present.insert(keyFingerprint(key.key));
  std::set<std::string> known = *record;
  // Keys that reached the folder by another way are recorded as well, so that their later removal
  // is respected too.
  known.insert(present.begin(), present.end());
  for (size_t i = 0; i < pems.size(); ++i) {
    const auto key = readP256PublicKey(pems[i]);
    if (!key) {
      log.Logf("[警告] 下一组发布公钥未安装 / Next publisher key not installed: {} #{}: {}",
               kNextKeysName, i + 1, key.error().text());
      continue;
    }
    const std::string fingerprint = keyFingerprint(*key);
    // Must come before the record check: an installed key is usually in the record too and would
    // be reported as removed.
    if (present.contains(fingerprint)) continue;
    if (record->contains(fingerprint)) {
      log.Logf(
          "下一组发布公钥曾被移除，不再添加 / Next publisher key was removed before; not added "
          "again: {} #{}",
          kNextKeysName, i + 1);
      continue;
    }
    const auto added = addTrustedKey(installDir, pems[i], *keys);
    if (!added) {
      log.Logf("[警告] 下一组发布公钥未安装 / Next publisher key not installed: {} #{}: {}",
               kNextKeysName, i + 1, added.error().text());
      continue;
    }
    known.insert(fingerprint);
    // Makes a second copy of the same key in this list skip quietly.
    present.insert(fingerprint);
    log.Logf("已安装下一组发布公钥 / Next publisher key installed: {}/{}", kTrustedKeysFolder,
             *added);
  }
  // If this write fails, the new keys stay installed; the next call finds them in the folder and
  // adds them to the record then.
  if (known == *record) return;
  if (auto written = writeRecord(installDir, known); !written) {
    log.Logf("[警告] 公钥记录写入失败 / Key record not written: {}", written.error().text());
  }
}

std::vector<std::string> packageNextKeys(const ZipFile& package, updateLogger& log) {
  auto next = readNextKeys(package);
  if (!next) {
    log.Logf("[警告] 下一组发布公钥无法读取 / Next publisher keys unreadable: {}",
             next.error().text());
    // Unreadable keys give an empty list, the same answer as a package that brings none; only the
    // log tells them apart.
    return {};
  }
  return std::move(*next);
}

base::Result<void> holdNextKeys(const std::string& root, const std::string& releaseDir,
                                const std::vector<std::string>& pems) {
  // An empty list clears what an earlier package left held. No held file to remove counts as
  // success.
  if (pems.empty()) {
    auto removed = platform::removePath(heldPath(root));
    if (!removed && !platform::isNotFound(removed.error())) return removed;
    return {};
  }
  std::string text = releaseLine(releaseDir) + "\n";
  // The blocks follow each other without a separator; pemPublicKeyBlocks takes them apart again
  // after the release line is cut off.
  for (const std::string& pem : pems) text += pem;
  return WriteFileAtomic(heldPath(root), text, 0600);
}

void trustHeldNextKeys(const std::string& root, const std::string& releaseDir, updateLogger& log) {
  const auto text = platform::readFile(heldPath(root));
  // Nothing held is an ordinary case, so this returns without a log line.
  if (!text) return;
  const size_t end = text->find('\n');
  // Keys held for another release (one dropped by a recovery) are not this commit's.
  if (end != std::string::npos && text->substr(0, end) == releaseLine(releaseDir)) {
    trustNextKeys(root, pemPublicKeyBlocks(text->substr(end + 1)), log);
  }
  // Dropped whether or not the release matched or every key was installed, so held keys get one
  // attempt.
  dropHeldNextKeys(root);
}

// A failed removal is ignored. The file left behind still names its release, so a commit of
// another release installs nothing from it.
void dropHeldNextKeys(const std::string& root) {
  (void)platform::removePath(heldPath(root));
}

}  // namespace updater
