#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <random>

#include "tests/support/updater_fixtures.h"
#include "updater/coordination/single_instance.h"

namespace updater {
namespace {

const std::string kAlreadyRunning = "程序实例已在运行";

std::string uniqueIdentity() {
  return "Orvane-Test-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());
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

  first->release();
  first->release();
  auto third = AcquireSingleInstance(id);
  EXPECT_TRUE(third) << third.error().text();
}

TEST(AcquireSingleInstance, RejectsNamesWithAZeroCharacter) {
  auto r = AcquireSingleInstance(std::string("a\0b", 3));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("创建单实例名称失败: ")) << r.error().text();
  EXPECT_FALSE(IsAlreadyRunning(r.error()));
}

TEST(AcquireSingleInstance, ReportsObjectsThatCannotBeMade) {
  auto r = AcquireSingleInstance(std::string(200, 'n'));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("创建单实例互斥量失败: ")) << r.error().text();
  EXPECT_FALSE(IsAlreadyRunning(r.error()));
}

// A child process holds the guard until told to release it ('r') or killed.
testsupport::UpdaterChild startHolder(const std::string& id) {
  return testsupport::forkUpdaterChild([id](int toParent, int fromParent) {
    auto guard = AcquireSingleInstance(id);
    testsupport::writeByte(toParent, guard ? 'h' : 'x');
    if (!guard) return 1;
    if (testsupport::readByte(fromParent, std::chrono::seconds(60)) == 'r') guard->release();
    testsupport::writeByte(toParent, 'd');
    testsupport::readByte(fromParent, std::chrono::seconds(60));  // stay alive, released
    return 0;
  });
}

TEST(AcquireSingleInstance, OtherProcessWaitsUntilReleased) {
  const std::string id = uniqueIdentity();
  auto holder = startHolder(id);
  ASSERT_EQ(testsupport::readByte(holder.fromChild), 'h');
  auto refused = AcquireSingleInstance(id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kAlreadyRunning);

  testsupport::writeByte(holder.toChild, 'r');
  ASSERT_EQ(testsupport::readByte(holder.fromChild), 'd');
  auto mine = AcquireSingleInstance(id);
  EXPECT_TRUE(mine) << mine.error().text();

  ::close(holder.toChild);
  EXPECT_EQ(testsupport::waitChild(holder.pid), 0);
  ::close(holder.fromChild);
}

TEST(AcquireSingleInstance, KilledHolderFreesTheGuard) {
  const std::string id = uniqueIdentity();
  auto holder = startHolder(id);
  ASSERT_EQ(testsupport::readByte(holder.fromChild), 'h');
  EXPECT_FALSE(AcquireSingleInstance(id));
  ::kill(holder.pid, SIGKILL);
  EXPECT_EQ(testsupport::waitChild(holder.pid), 128 + SIGKILL);
  auto mine = AcquireSingleInstance(id);
  EXPECT_TRUE(mine) << mine.error().text();
  ::close(holder.toChild);
  ::close(holder.fromChild);
}

TEST(AcquireSingleInstance, ProgramsStartedByTheHolderDoNotKeepIt) {
  const std::string id = uniqueIdentity();
  auto guard = AcquireSingleInstance(id);
  ASSERT_TRUE(guard);
  const pid_t program = ::fork();
  if (program == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The guard must be released while the program runs, after its exec.
  for (int i = 0; i < 500; ++i) {
    char exe[256] = {};
    const std::string link = "/proc/" + std::to_string(program) + "/exe";
    if (::readlink(link.c_str(), exe, sizeof exe - 1) > 0 && std::string(exe).ends_with("sleep")) {
      break;
    }
    ::usleep(10000);
  }
  guard->release();
  auto again = AcquireSingleInstance(id);
  EXPECT_TRUE(again) << again.error().text();
  ::kill(program, SIGKILL);
  testsupport::waitChild(program);
}

}  // namespace
}  // namespace updater
