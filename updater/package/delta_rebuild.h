#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "updater/package/verified_package.h"
#include "updater/program/logger.h"

namespace updater {

// The release a delta package is applied to.
struct DeltaBase {
  std::string folder;   // where its files are
  std::string version;  // the version installed there
};

// The package an update goes on with. A full package is that package, untouched. A delta
// package is rebuilt into the full package it equals, in a private folder of its own in the
// temporary folder, before anything else reads it: every file checked against its SHA-256 in
// the delta's manifest, every base file against the hash recorded for it. Refused, with the
// reason in both languages saying that a full package is needed, when the base is another
// version, a base file differs (changed by hand, missing), or the delta is damaged; nothing
// outside that private folder is written either way. A package without a readable manifest is
// handed on as it is, for the manifest check to refuse.
// findBase is asked only for a delta: a full package goes on exactly as before.
base::Result<VerifiedPackage> resolveDeltaPackage(
    VerifiedPackage package, const std::function<base::Result<DeltaBase>()>& findBase,
    updateLogger& log);

}  // namespace updater
