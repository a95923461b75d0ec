#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fs_ops.h"
#include "tests/support/updater_fixtures.h"
#include "tests/updater/procs_test_support.h"
#include "updater/procs/maintenance.h"

namespace updater {
namespace {

using namespace updater::testing;

std::string ownMarkerContent() {
  const int self = platform::currentPid();
  return "pid=" + std::to_string(self) + " start_ticks=" + std::to_string(*processStartTicks(self));
}

TEST(ProcessStartTicks, StableForOneProcessAndConvertedFromTheUnixEpoch) {
  const int self = platform::currentPid();
  const auto first = processStartTicks(self);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*processStartTicks(self), *first);

  ChildProcess child("sleep");
  const auto childTicks = processStartTicks(child.pid());
  ASSERT_TRUE(childTicks);
  EXPECT_EQ(*processStartTicks(child.pid()), *childTicks);
  EXPECT_GE(*childTicks, *first);  // started after this process

  EXPECT_FALSE(processStartTicks(0x3fffffff));
  // 2024-01-01 00:00 UTC is 1,704,067,200 s after 1970.
  EXPECT_EQ(platform::ticksFromUnix100ns(int64_t(1'704'067'200) * 10'000'000),
            638'396'640'000'000'000);
  // A process started now lies in this century.
  EXPECT_GT(*first, 630'000'000'000'000'000);
}

TEST(InstallMaintenance, WritesOwnMarkerWithoutLineEndAndReleaseRemovesIt) {
  TempDir dir;
  const auto marker = beginInstallMaintenance(dir.str());
  ASSERT_TRUE(marker) << marker.error().text();
  const fs::path path = dir.path() / ".installer-maintenance";
  EXPECT_EQ(marker->markerPath, path.string());
  EXPECT_EQ(readText(path), ownMarkerContent());
  if (testsupport::filesKeepUnixModes()) {
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0644));
  }
  EXPECT_TRUE(markerActive(path.string()));

  // The owner itself asking again is refused, and the marker stays as it was.
  const auto second = beginInstallMaintenance(dir.str());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "已有安装或更新任务正在维护安装目录");
  EXPECT_EQ(readText(path), ownMarkerContent());

  marker->release();
  EXPECT_FALSE(fs::exists(path));
  marker->release();  // a second release does nothing
}

// Markers whose owner is gone, whose id now belongs to another process, or that cannot be
// read as a marker are replaced.
TEST(InstallMaintenance, ReplacesStaleMarkers) {
  ChildProcess other("sleep");
  ChildProcess ended("exit");
  ASSERT_TRUE(ended.wait());
  const int64_t otherTicks = *processStartTicks(other.pid());
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"dead owner", "pid=" + std::to_string(ended.pid()) + " start_ticks=1"},
      {"unknown id", "pid=1073741823 start_ticks=638396640000000000"},
      {"id reused",
       "pid=" + std::to_string(other.pid()) + " start_ticks=" + std::to_string(otherTicks + 1)},
      {"empty", ""},
      {"garbage", "locked by someone"},
      {"no ticks", "pid=" + std::to_string(other.pid())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / ".installer-maintenance";
    writeText(path, c.content);
    EXPECT_FALSE(markerActive(path.string()));
    const auto marker = beginInstallMaintenance(dir.str());
    ASSERT_TRUE(marker) << marker.error().text();
    EXPECT_EQ(readText(path), ownMarkerContent());
    marker->release();
  }
}

TEST(InstallMaintenance, LiveOwnerOfAnotherProcessKeepsTheDirectory) {
  ChildProcess owner("sleep");
  TempDir dir;
  const fs::path path = dir.path() / ".installer-maintenance";
  // Blanks around the text and between the fields are accepted.
  const std::string content = "  pid=" + std::to_string(owner.pid()) +
                              "   start_ticks=" + std::to_string(*processStartTicks(owner.pid())) +
                              "\n";
  writeText(path, content);
  EXPECT_TRUE(markerActive(path.string()));
  const auto refused = beginInstallMaintenance(dir.str());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "已有安装或更新任务正在维护安装目录");
  EXPECT_EQ(readText(path), content);

  // Once the owner is gone the marker is stale.
  ASSERT_TRUE(platform::killProcess(owner.pid()));
  ASSERT_TRUE(owner.wait());
  const auto taken = beginInstallMaintenance(dir.str());
  ASSERT_TRUE(taken) << taken.error().text();
  taken->release();
}

TEST(InstallMaintenance, ReleaseLeavesASuccessorsMarker) {
  TempDir dir;
  const auto marker = beginInstallMaintenance(dir.str());
  ASSERT_TRUE(marker);
  const fs::path path = dir.path() / ".installer-maintenance";
  writeText(path, "pid=1 start_ticks=2");
  marker->release();
  EXPECT_EQ(readText(path), "pid=1 start_ticks=2");

  // Our own content with blanks around it is still ours.
  writeText(path, "\n" + ownMarkerContent() + "  \n");
  marker->release();
  EXPECT_FALSE(fs::exists(path));
}

TEST(InstallMaintenance, FailsWhenTheMarkerCannotBeCleanedOrCreated) {
  TempDir dir;
  // A folder in the marker's place that cannot be removed.
  writeText(dir.path() / ".installer-maintenance" / "keep", "x");
  const auto blocked = beginInstallMaintenance(dir.str());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().text().starts_with("清理陈旧维护标记失败: "))
      << blocked.error().text();

  const auto missing = beginInstallMaintenance(dir.str("no/such/dir"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("创建维护标记失败: ")) << missing.error().text();
}

// A helper process holding the marker file of the folder args[0] under its lock without having
// written it yet, as a task does for a moment while it takes the marker: 'w' once it holds it.
int holdEmptyMarker(int toParent, int fromParent, const std::vector<std::string>& args) {
  auto held = platform::openLocked(args.at(0) + "/.installer-maintenance");
  testsupport::writeByte(toParent, held ? 'w' : 'l');
  testsupport::readByte(fromParent, std::chrono::seconds(60));
  return 0;
}
[[maybe_unused]] const bool kHoldEmptyMarkerRegistered =
    testsupport::registerUpdaterChildBody("hold-empty-marker", holdEmptyMarker);

TEST(InstallMaintenance, AMarkerStillBeingWrittenKeepsTheDirectory) {
  TempDir dir;
  auto holder = testsupport::startUpdaterChild("hold-empty-marker", {dir.str()});
  ASSERT_EQ(testsupport::readByte(holder.fromChild), 'w');
  const auto refused = beginInstallMaintenance(dir.str());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "已有安装或更新任务正在维护安装目录");
  EXPECT_EQ(readText(dir.path() / ".installer-maintenance"), "");

  // Its writer killed, the empty marker is stale.
  testsupport::killUpdaterChild(holder.pid);
  testsupport::waitChild(holder.pid);
  testsupport::closePipe(holder.fromChild);
  testsupport::closePipe(holder.toChild);
  const auto taken = beginInstallMaintenance(dir.str());
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_EQ(readText(dir.path() / ".installer-maintenance"), ownMarkerContent());
  taken->release();
}

int raceForMarker(int toParent, int fromParent, const std::vector<std::string>& args) {
  std::optional<maintenanceRelease> held;
  return playRacer(toParent, fromParent, [&] {
    auto marker = beginInstallMaintenance(args.at(0));
    if (marker) held.emplace(std::move(*marker));
    return held.has_value();
  });
}
[[maybe_unused]] const bool kRaceForMarkerRegistered =
    testsupport::registerUpdaterChildBody("race-for-marker", raceForMarker);

// Tasks that all find a stale marker (its owner gone, or empty) take it over: exactly one wins.
TEST(InstallMaintenance, OfManyRacersAtAStaleMarkerExactlyOneWins) {
  ChildProcess ended("exit");
  ASSERT_TRUE(ended.wait());
  const std::string stale[] = {"pid=" + std::to_string(ended.pid()) + " start_ticks=1", ""};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    writeText(dir.path() / ".installer-maintenance", stale[round % 2]);
    const int winners = raceToTake<maintenanceRelease>(
        "race-for-marker", {dir.str()}, 2, 8, [&]() -> std::optional<maintenanceRelease> {
          auto marker = beginInstallMaintenance(dir.str());
          if (!marker) return std::nullopt;
          return std::move(*marker);
        });
    EXPECT_EQ(winners, 1);
  }
}

}  // namespace
}  // namespace updater
