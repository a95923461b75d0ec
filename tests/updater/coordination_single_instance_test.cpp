/*
 * Checks that a named guard has one holder at a time, within a process and across processes, and
 * that it becomes free on release or when its holder dies. Child processes run holdGuard and
 * exchange single bytes with the test over two pipes: h for held, x for refused, r to order the
 * release, d once that step is past. Each side waits for the other's byte before going on, which
 * keeps the order of events fixed. A refusal because of another holder is told apart from other
 * failures by IsAlreadyRunning.
 */
#include <gtest/gtest.h>

#include <random>

#include "platform/env.h"
#include "platform/process.h"
#include "tests/support/updater_fixtures.h"
#include "updater/coordination/single_instance.h"

namespace updater {
namespace {

const std::string kAlreadyRunning = "程序实例已在运行";

// Guards are seen by other processes, so a fixed name could clash with a parallel run of these
// tests; the process id and a random number keep the names apart.
std::string uniqueIdentity() {
  return "Orvane-Test-" + std::to_string(platform::currentPid()) + "-" +
         std::to_string(std::random_device{}());
}

TEST(AcquireSingleInstance, SecondHolderInOneProcessIsRefused) {
  const std::string id = uniqueIdentity();
  auto first = AcquireSingleInstance(id);
  ASSERT_TRUE(first) << first.error().text();
  auto second = AcquireSingleInstance(id);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), kAlreadyRunning);
  EXPECT_TRUE(IsAlreadyRunning(second.error()));
  EXPECT_TRUE(AcquireSingleInstance(id + "-Update"));  // another name is independent

  // The object first is still alive here, so it is release() that frees the name, not destruction.
  // Releasing a second time must do no harm.
  first->release();
  first->release();
  auto third = AcquireSingleInstance(id);
  EXPECT_TRUE(third) << third.error().text();
}

TEST(AcquireSingleInstance, RejectsNamesWithAZeroCharacter) {
  // The explicit length 3 keeps the zero character and the b; built from the literal alone, the
  // string would end after a.
  auto r = AcquireSingleInstance(std::string("a\0b", 3));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("创建单实例名称失败: ")) << r.error().text();
  EXPECT_FALSE(IsAlreadyRunning(r.error()));
}

TEST(AcquireSingleInstance, ReportsObjectsThatCannotBeMade) {
  if (!testsupport::overlongObjectNamesRefused()) {
    GTEST_SKIP() << "Wine makes named objects of any length; Windows refuses names past 260";
  }
  // Longer than any system takes for such a name (Linux: 107 bytes; Windows: 260 characters).
  auto r = AcquireSingleInstance(std::string(400, 'n'));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("创建单实例互斥量失败: ")) << r.error().text();
  EXPECT_FALSE(IsAlreadyRunning(r.error()));
}

// A child process holds the guard named args[0] until told to release it ('r') or killed.
int holdGuard(int toParent, int fromParent, const std::vector<std::string>& args) {
  auto guard = AcquireSingleInstance(args.at(0));
  testsupport::writeByte(toParent, guard ? 'h' : 'x');
  if (!guard) return 1;
  if (testsupport::readByte(fromParent, std::chrono::seconds(60)) == 'r') guard->release();
  testsupport::writeByte(toParent, 'd');
  testsupport::readByte(fromParent, std::chrono::seconds(60));  // stay alive, released
  return 0;
}
// Registration happens during static initialisation, so a child process can look the body up by
// name. The name must match the one startHolder passes; the variable itself is never read.
[[maybe_unused]] const bool kHoldGuardRegistered =
    testsupport::registerUpdaterChildBody("hold-guard", holdGuard);

testsupport::UpdaterChild startHolder(const std::string& id) {
  return testsupport::startUpdaterChild("hold-guard", {id});
}

TEST(AcquireSingleInstance, OtherProcessWaitsUntilReleased) {
  const std::string id = uniqueIdentity();
  auto holder = startHolder(id);
  // Waiting for h ensures the child holds the guard before this process tries for it.
  ASSERT_EQ(testsupport::readByte(holder.fromChild), 'h');
  auto refused = AcquireSingleInstance(id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kAlreadyRunning);

  testsupport::writeByte(holder.toChild, 'r');
  // The child sends d after releasing but stays alive on its second read, so the success below
  // comes from the release and not from the child's exit.
  ASSERT_EQ(testsupport::readByte(holder.fromChild), 'd');
  auto mine = AcquireSingleInstance(id);
  EXPECT_TRUE(mine) << mine.error().text();

  // Closing this pipe ends the child's second read, letting it return 0 without sitting out its 60
  // seconds.
  testsupport::closePipe(holder.toChild);
  EXPECT_EQ(testsupport::waitChild(holder.pid), 0);
  testsupport::closePipe(holder.fromChild);
}

TEST(AcquireSingleInstance, KilledHolderFreesTheGuard) {
  const std::string id = uniqueIdentity();
  auto holder = startHolder(id);
  ASSERT_EQ(testsupport::readByte(holder.fromChild), 'h');
  EXPECT_FALSE(AcquireSingleInstance(id));
  testsupport::killUpdaterChild(holder.pid);
  // Killing does not finish at once, so the test waits for the child's end before it expects the
  // name to be free.
  EXPECT_EQ(testsupport::waitChild(holder.pid), testsupport::kKilledStatus);
  auto mine = AcquireSingleInstance(id);
  EXPECT_TRUE(mine) << mine.error().text();
  testsupport::closePipe(holder.toChild);
  testsupport::closePipe(holder.fromChild);
}

TEST(AcquireSingleInstance, ProgramsStartedByTheHolderDoNotKeepIt) {
  const std::string id = uniqueIdentity();
  auto guard = AcquireSingleInstance(id);
  ASSERT_TRUE(guard);
  // The guard must be released while the program runs, after it started.
  const auto program = testsupport::startInheritingProgram();
  ASSERT_GT(program.pid, 0);
  // If the started program had inherited the guard's handle or descriptor, the name would stay
  // taken after this release for as long as that program runs.
  guard->release();
  auto again = AcquireSingleInstance(id);
  EXPECT_TRUE(again) << again.error().text();
  testsupport::killUpdaterChild(program.pid);
  testsupport::waitChild(program.pid);
}

}  // namespace
}  // namespace updater
