// The package copies of runs that ended: which folders in the temporary folder are theirs, and
// that nothing else there is touched.
#include <gtest/gtest.h>

#include <iostream>

#include "platform/fs_ops.h"
#include "platform/process.h"
#include "tests/support/host_shell.h"
#include "tests/support/updater_fixtures.h"
#include "tests/updater/procs_test_support.h"
#include "updater/package/private_copies.h"

namespace updater {
namespace {

using namespace updater::testing;

// For id 42 and start 1000 this gives "42-1000-". The start time is needed because systems reuse
// process ids.
std::string ownerPart(int pid, int64_t ticks) {
  return std::to_string(pid) + "-" + std::to_string(ticks) + "-";
}

// A folder as a run leaves it: the copy and a read-only file inside.
void makeCopyFolder(const fs::path& folder) {
  writeText(folder / "package.zip", "package bytes");
  writeText(folder / "read-only", "x");
  // Replaces all permissions with read for the owner, so the clean-up has to cope with a file it
  // may not write.
  fs::permissions(folder / "read-only", fs::perms::owner_read);
}

TEST(PrivateCopies, OnlyFoldersOfThisUserWhoseRecordedOwnerEndedAreRemoved) {
  TempDir temp;
  TempDir outside;
  writeText(outside.path() / "kept", "not ours to remove");
  int64_t endedTicks = 0;
  int endedPid = 0;
  {
    // The start ticks must be read while the child still runs. The block then closes, so that id
    // and ticks name a run that is over.
    ChildProcess ended("sleep");
    endedPid = ended.pid();
    endedTicks = *platform::processStartTicks(endedPid);
  }
  // Declared in the outer scope so that it is still running when the clean-up looks for it.
  ChildProcess other("sleep");
  const int64_t otherTicks = *platform::processStartTicks(other.pid());
  const std::string ended = "update-package-" + ownerPart(endedPid, endedTicks);

  enum class Kind { folder, file, link, foreignFolder };
  // The file, the link and the foreign folder all carry the ended run's name, so only their kind
  // or owner can save them. With otherTicks + 1 the id is alive but the start differs, so the
  // recorded run counts as ended.
  const struct {
    const char* why;
    std::string name;
    Kind kind;
    bool removed;
  } cases[] = {
      {"its run ended", ended + "a1", Kind::folder, true},
      {"its id now runs another program",
       "update-package-" + ownerPart(other.pid(), otherTicks + 1) + "b2", Kind::folder, true},
      {"this run's own", privateCopyPrefix() + "c3", Kind::folder, false},
      {"another live run's", "update-package-" + ownerPart(other.pid(), otherTicks) + "d4",
       Kind::folder, false},
      {"no owner recorded", "update-package-Xy12ab", Kind::folder, false},
      {"owner cut short", "update-package-" + std::to_string(endedPid) + "-", Kind::folder, false},
      {"another prefix", "zupdate-package-" + ownerPart(endedPid, endedTicks) + "e5", Kind::folder,
       false},
      {"a file", ended + "f6", Kind::file, false},
      {"a link to a folder elsewhere", ended + "g7", Kind::link, false},
      {"another user's", ended + "h8", Kind::foreignFolder, false},
  };
  // Runs parallel to cases by index. False marks an entry this system could not set up, which is
  // passed over later.
  std::vector<bool> made;
  for (const auto& c : cases) {
    const fs::path path = temp.path() / c.name;
    bool ok = true;
    switch (c.kind) {
      case Kind::folder:
        makeCopyFolder(path);
        break;
      case Kind::file:
        writeText(path, "a file");
        break;
      case Kind::link:
        // Following this link would delete the contents of outside, which is why its file is read
        // again at the end.
        ok = testsupport::makeSymlink(outside.str(), path.string(), true);
        break;
      case Kind::foreignFolder:
        makeCopyFolder(path);
        // Only where modes are Unix ones and this test may give a folder away (as root).
        ok = testsupport::filesKeepUnixModes() &&
             testsupport::runHostShell("chown -R 65534 '" + testsupport::hostPath(path.string()) +
                                       "' 2>/dev/null");
        if (!ok) {
          // The file is made writable again first, since a read-only one can block the removal.
          fs::permissions(path / "read-only", fs::perms::owner_read | fs::perms::owner_write);
          fs::remove_all(path);
        }
        break;
    }
    made.push_back(ok);
  }
  // A folder apart from temp, so the log is not among the entries being cleaned.
  TempDir logDir;
  auto log = newLoggerAt(logDir.str(), false);

  removeAbandonedPrivateCopies(temp.str(), *log);

  const std::string logText = readText(logDir.path() / "updater.log");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    if (!made[i]) {
      std::cout << "case passed over here: " << c.why << "\n";
      continue;
    }
    const fs::path path = temp.path() / c.name;
    // symlink_status looks at the link itself, while a plain exists would report on its target.
    EXPECT_EQ(!fs::exists(fs::symlink_status(path)), c.removed) << c.why;
    // The line break after the path makes sure the whole path was logged, not a longer one that
    // starts the same.
    EXPECT_EQ(logText.find("Removed a package copy left by an ended run: " + path.string() +
                           "\n") != std::string::npos,
              c.removed)
        << c.why << "\n"
        << logText;
  }
  EXPECT_EQ(readText(outside.path() / "kept"), "not ours to remove");
  // The folders kept hold read-only files, which Windows would not let the clean-up remove.
  platform::makeTreeDeletable(temp.str());
}

}  // namespace
}  // namespace updater
