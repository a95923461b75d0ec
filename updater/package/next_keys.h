#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "updater/package/public_key.h"
#include "updater/package/zip_reader.h"
#include "updater/program/logger.h"

// The publisher's next keys: named by a verified package, trusted only once its update has
// succeeded, and never again once an administrator has removed them.
namespace updater {

// The record, inside the key folder, of every key this installation has trusted: one
// fingerprint a line. Its name starts with "." so it is never read as a key.
inline constexpr const char* kKnownKeysName = ".known-keys";
// Where an isolated update leaves a verified package's next keys for the launcher, which
// trusts them when it commits that release.
inline constexpr const char* kHeldNextKeysName = "next-keys.pem";

// A key's fingerprint: the SHA-256 of its point, so every encoding of one key has the same.
std::string keyFingerprint(const P256PublicKey& key);

// Trusts keys after a successful update of a verified package: each key not yet in the folder is
// added, unless the record shows it was trusted here before (then an administrator removed it).
// The keys in the folder and those added are recorded. Failures are logged; the update stands.
void trustNextKeys(const std::string& installDir, const std::vector<std::string>& pems,
                   updateLogger& log);

// The next keys of a verified package, read from it; none (with a warning) when unreadable.
std::vector<std::string> packageNextKeys(const ZipFile& package, updateLogger& log);

// Keeps keys for the launcher's commit of the release at releaseDir (relative to root); with no
// keys, removes what an earlier update held.
base::Result<void> holdNextKeys(const std::string& root, const std::string& releaseDir,
                                const std::vector<std::string>& pems);

// At the commit of the release at releaseDir: trusts the keys held for it and drops the file.
void trustHeldNextKeys(const std::string& root, const std::string& releaseDir, updateLogger& log);

// After a failed trial: drops the held keys unused.
void dropHeldNextKeys(const std::string& root);

}  // namespace updater
