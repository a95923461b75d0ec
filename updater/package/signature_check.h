#pragma once

#include <string>

#include "base/error.h"
#include "updater/package/verified_package.h"
#include "updater/program/logger.h"

namespace updater {

// The publisher check of a package, run before anything reads its content. With no trusted key
// in the installation every package passes (logged once) and is read where it lies. Otherwise
// the package must carry a detached signature that verifies with one of the keys, or the answer
// is the refusal text in both languages naming the check that failed; what passes is the
// private copy that was checked, which the update reads from then on. The trusted keys are not
// changed here: a package's next keys count only once its update has succeeded (next_keys.h).
base::Result<VerifiedPackage> checkPackageSignature(const std::string& installDir,
                                                    const std::string& zipPath, updateLogger& log);

}  // namespace updater
