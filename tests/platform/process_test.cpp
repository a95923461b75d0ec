/*
 * Exercises process queries, child processes, single-instance names, file errors, folder listings
 * and digests against the running system. Where a second process is needed, the test program
 * starts itself with a filter that picks no test or only the holder test. The holder gets its name
 * and a marker path through the environment, claims the name, writes the marker and sleeps until
 * killed. Children are collected with waitChild before anything is checked that depends on their
 * being gone.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/sha256.h"
#include "platform/single_instance.h"
#include "platform/supervised_process.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A random suffix keeps names apart between tests and between runs, which matters for claimed
// names because they are visible to other processes.
std::string uniqueName(const std::string& prefix) {
  return prefix + std::to_string(std::random_device{}());
}

TEST(ProcessQueries, ThisProcessIsListedAliveWithItsProgramAndStartTime) {
  const int self = currentPid();
  const auto pids = listProcessIds();
  ASSERT_TRUE(pids) << pids.error().text();
  EXPECT_NE(std::find(pids->begin(), pids->end(), self), pids->end());
  EXPECT_TRUE(processExists(self));

  const auto own = currentExecutablePath();
  ASSERT_TRUE(own) << own.error().text();
  // Compares the files, not the text, so two spellings of the same path or a symbolic link still
  // match.
  EXPECT_TRUE(fs::equivalent(*own, *processExecutablePath(self)));

  // Started before now and after the process list's oldest plausible moment (a day ago).
  const auto ticks = processStartTicks(self);
  ASSERT_TRUE(ticks) << ticks.error().text();
  // Nanoseconds divided by 100 give the 100 ns units that ticksFromUnix100ns takes.
  const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count() /
                         100;
  const int64_t now = ticksFromUnix100ns(since1970);
  // A tick is 100 ns, so 10'000'000 ticks allow one second of clock difference, and
  // 864'000'000'000 are 86,400 seconds, one day.
  EXPECT_LE(*ticks, now + 10'000'000);
  EXPECT_GT(*ticks, now - 864'000'000'000);
}

TEST(ProcessQueries, ANonProcessIsNeitherAliveNorDescribed) {
  // On POSIX systems kill() takes 0 as the caller's own process group and -5 as group 5. Such ids
  // must be refused before they get there, or a whole group could be signalled.
  EXPECT_FALSE(processExists(0));
  EXPECT_FALSE(processExists(-5));
  EXPECT_FALSE(processExecutablePath(-5));
  EXPECT_FALSE(processStartTicks(-5));
  EXPECT_FALSE(killProcess(-5));
}

TEST(SingleInstanceName, OneHolderAtATimeAndFreedOnClose) {
  const std::string name = uniqueName("Global\\platform-test-");
  auto first = claimSingleInstance(name);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_FALSE(first->alreadyExists);
  EXPECT_TRUE(first->handle.isOpen());

  auto second = claimSingleInstance(name);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->alreadyExists);
  // A claim that finds the name taken succeeds as a call but holds no handle. That is why closing
  // the first handle alone frees the name for the third claim.
  EXPECT_FALSE(second->handle.isOpen());

  first->handle.close();
  auto third = claimSingleInstance(name);
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->alreadyExists);
}

TEST(FileErrors, MissingAndExistingFilesAreToldApart) {
  const std::string dir = (fs::temp_directory_path() / uniqueName("platform-files-")).string();
  ASSERT_TRUE(makeDirectories(dir + "/a/b", 0755));
  const std::string file = dir + "/a/b/marker";

  const auto missing = readFile(file);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));
  // A missing path is a valid answer, false, and not an error. The dereference depends on that.
  EXPECT_FALSE(*pathExists(file));

  ASSERT_TRUE(createFileExclusive(file, "one", 0644));
  const auto again = createFileExclusive(file, "two", 0644);
  ASSERT_FALSE(again);
  EXPECT_TRUE(isAlreadyExists(again.error()));
  EXPECT_FALSE(isNotFound(again.error()));
  // The refused second creation must leave the first content untouched.
  EXPECT_EQ(*readFile(file), "one");

  ASSERT_TRUE(writeFileAtomic(file, "three", 0644));
  EXPECT_EQ(*readFile(file), "three");
  ASSERT_TRUE(removePath(file));
  EXPECT_TRUE(isNotFound(removePath(file).error()));
  fs::remove_all(dir);
}

TEST(FileNames, NonAsciiPathsRoundTrip) {
  const std::string dir = (fs::temp_directory_path() / uniqueName("platform-名前-")).string();
  ASSERT_TRUE(makeDirectories(dir, 0755));
  const std::string file = dir + "/更新-ü.txt";
  ASSERT_TRUE(writeFileAtomic(file, "x", 0644));
  EXPECT_EQ(*readFile(file), "x");
  EXPECT_TRUE(*pathExists(file));
  fs::remove_all(dir);
}

TEST(FileNames, AZeroCharacterIsAnError) {
  // The length is given because a string built from the bare literal would end at the zero. "bad",
  // the zero and "name" make 8 characters; the name on the next line has 10.
  EXPECT_FALSE(readFile(std::string("bad\0name", 8)));
  EXPECT_FALSE(claimSingleInstance(std::string("Global\\a\0b", 10)));
}

TEST(Digest, Sha256OfKnownInputs) {
  const auto hex = [](const std::string& raw) {
    std::string out;
    // Unsigned, so that bytes from 0x80 up don't become negative indexes. 0xe3 gives "e" from its
    // high half and "3" from its low half.
    for (unsigned char c : raw) {
      out += "0123456789abcdef"[c >> 4];
      out += "0123456789abcdef"[c & 15];
    }
    return out;
  };
  EXPECT_EQ(hex(sha256Digest("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256Digest("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The test program itself serves as the child: a filter that matches no test exits at once.
TEST(Children, StartedDetachedAndCollectedWithTheirExitCode) {
  const auto self = currentExecutablePath();
  ASSERT_TRUE(self);
  const auto pid = startDetached({.program = *self, .args = {"--gtest_filter=NoSuchTest"}});
  ASSERT_TRUE(pid) << pid.error().text();
  EXPECT_EQ(waitChild(*pid, 60s), 0);
  EXPECT_FALSE(reapChild(*pid));  // collected once only
  EXPECT_FALSE(startDetached({.program = *self + "-missing"}));
}

// A child names us as its parent while we live; a process that is not there has no parent.
TEST(Children, KnowTheirParent) {
  const auto self = currentExecutablePath();
  ASSERT_TRUE(self);
  // The child gets a full copy of our environment plus the two holder variables, without which the
  // holder test would skip and exit at once.
  auto env = currentEnvironment();
  env.push_back("PLATFORM_TEST_HOLD_NAME=" + uniqueName("Global\\platform-parent-"));
  env.push_back("PLATFORM_TEST_HOLD_READY=" +
                (fs::temp_directory_path() / uniqueName("parent-ready-")).string());
  const auto child = startDetached(
      {.program = *self, .args = {"--gtest_filter=SingleInstanceHolder.*"}, .env = env});
  ASSERT_TRUE(child) << child.error().text();
  const auto parent = parentProcessId(*child);
  ASSERT_TRUE(parent) << parent.error().text();
  EXPECT_EQ(*parent, currentPid());
  ASSERT_TRUE(killProcess(*child));
  // Only a value is required, not a particular exit code, as the child was killed. Collecting it
  // first matters: an ended child that nobody has collected still has a process entry naming its
  // parent.
  EXPECT_TRUE(waitChild(*child, 30s).has_value());
  EXPECT_FALSE(parentProcessId(*child));
  EXPECT_FALSE(parentProcessId(-5));
}

TEST(FolderNames, ListsEveryEntryButTheDots) {
  const fs::path dir = fs::temp_directory_path() / uniqueName("names-");
  fs::create_directories(dir / "sub");
  // Names as UTF-8 text, never through a path object's own conversion.
  ASSERT_TRUE(writeFileAtomic(dir.string() + "/a.txt", "a", 0644));
  ASSERT_TRUE(writeFileAtomic(dir.string() + "/\u00e9t\u00e9.txt", "b", 0644));
  auto names = listNames(dir.string());
  ASSERT_TRUE(names) << names.error().text();
  // The listing has no fixed order. In UTF-8 "é" starts with byte C3, above all ASCII letters, so
  // that name sorts last.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a.txt", "sub", "\u00e9t\u00e9.txt"}));
  auto empty = listNames((dir / "sub").string());
  ASSERT_TRUE(empty);
  // An empty folder is a success with no names, unlike the missing folder below, which is an
  // error.
  EXPECT_TRUE(empty->empty());
  const auto missing = listNames((dir / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error())) << missing.error().text();
  fs::remove_all(dir);
}

// Helper run in a child copy of this program: holds the name given in the environment until it
// is killed. Does nothing in a normal run.
TEST(SingleInstanceHolder, HoldsTheNameUntilKilled) {
  const auto name = getEnv("PLATFORM_TEST_HOLD_NAME");
  const auto ready = getEnv("PLATFORM_TEST_HOLD_READY");
  if (!name || !ready) GTEST_SKIP() << "helper for SingleInstanceName.HeldByAnotherProcess";
  auto claim = claimSingleInstance(*name);
  ASSERT_TRUE(claim && !claim->alreadyExists);
  // Written only after the claim succeeded, so whoever sees this file knows that the name is held.
  ASSERT_TRUE(writeFileAtomic(*ready, "held", 0644));
  // Bounds the helper's life: if no one kills it, it ends by itself after a minute.
  std::this_thread::sleep_for(60s);
}

TEST(SingleInstanceName, HeldByAnotherProcessUntilItIsKilled) {
  const std::string name = uniqueName("Global\\platform-test-");
  const std::string ready = (fs::temp_directory_path() / uniqueName("holder-ready-")).string();
  auto env = currentEnvironment();
  env.push_back("PLATFORM_TEST_HOLD_NAME=" + name);
  env.push_back("PLATFORM_TEST_HOLD_READY=" + ready);
  const auto holder = startDetached({.program = *currentExecutablePath(),
                                     .args = {"--gtest_filter=SingleInstanceHolder.*"},
                                     .env = env});
  ASSERT_TRUE(holder) << holder.error().text();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Claiming before the marker exists could win the name ahead of the holder, so the test waits
  // for it, for up to 60 s.
  while (!*pathExists(ready) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(*pathExists(ready)) << "the holder did not start";

  auto taken = claimSingleInstance(name);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->alreadyExists);

  // A killed process can't close its handle itself, so a free name afterwards shows that the
  // system released it.
  ASSERT_TRUE(killProcess(*holder));
  // Waits until the holder has really ended. A claim made right after the kill could still find
  // the name taken.
  EXPECT_TRUE(waitChild(*holder, 30s).has_value());
  auto freed = claimSingleInstance(name);
  ASSERT_TRUE(freed);
  EXPECT_FALSE(freed->alreadyExists) << "the name outlived its holder";
  fs::remove(ready);
}

}  // namespace
}  // namespace platform
