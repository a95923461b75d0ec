// The in-place update and the processes around the installation: the application that asked for
// the update (--parent-pid) and the bundled adb server, with the real updater, the fixture
// application and real zip packages.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>

#include "platform/executable_format.h"
#include "tests/updater/inplace_install.h"

namespace inplace_test {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A program that only waits (the process-test helper), copied to path and started from there.
std::optional<testing_support::ChildProcess> startSleeper(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file(testing_support::binPath("test-child"), path, fs::copy_options::overwrite_existing);
  testing_support::ChildProcess::Options options;
  options.setEnv = {{"TEST_CHILD_MODE", "sleep"}, {"TEST_CHILD_SLEEP_MS", "600000"}};
  return testing_support::ChildProcess::start(path.string(), options);
}

TEST(InPlaceProcesses, ParentIsEndedByForceOnlyWhenItRunsFromTheInstallation) {
  enum class Parent { kOldProgram, kStranger, kStrangerPlusFourGi };
  const struct {
    const char* name;
    Parent parent;
    int code;
    bool parentSurvives;
    std::string logLine;  // a line the run logs ("" for none)
  } cases[] = {
      {"the old program, which never exits", Parent::kOldProgram, 0, false,
       "旧版主程序已被强制终止 PID="},
      {"a program from elsewhere", Parent::kStranger, 10, true,
       "[失败] 旧版主程序不在安装目录内，未强制终止 / Service process is outside the "
       "installation; not terminated: PID="},
      // Narrowed to 32 bits this id would be the stranger's.
      {"an id too large for any process", Parent::kStrangerPlusFourGi, 0, true,
       "旧版主程序已退出，开始替换文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    install.writePackage(install.packageEntries());
    const Snapshot before = install.tree();
    auto parent = c.parent == Parent::kOldProgram
                      ? testing_support::ChildProcess::start(install.exeFlag())
                      : startSleeper(install.root() / "elsewhere" / "service");
    ASSERT_TRUE(parent);
    if (c.parent == Parent::kOldProgram) {
      ASSERT_TRUE(eventually([&] { return install.health().second == "1.0.0"; }));
    }
    int64_t parentPid = parent->pid();
    if (c.parent == Parent::kStrangerPlusFourGi) parentPid += int64_t(1) << 32;

    const int code =
        install.runUpdater({.extraArgs = {"--parent-pid=" + std::to_string(parentPid)},
                            .extraTimings = ",parent_graceful=300ms,parent_forced=2s"});

    EXPECT_EQ(code, c.code) << install.log();
    EXPECT_EQ(updater::processAlive(parent->pid()), c.parentSurvives);
    EXPECT_TRUE(contains(install.log(), c.logLine)) << install.log();
    if (c.parentSurvives) {
      EXPECT_FALSE(contains(install.log(), "开始强制终止业务进程")) << install.log();
    }
    if (c.code == 0) {
      EXPECT_EQ(install.result()["status"], "success");
      EXPECT_TRUE(eventually([&] { return install.health().second == "2.0.0"; }));
    } else {
      EXPECT_TRUE(install.result()["reason"].get<std::string>().starts_with(
          "旧版主程序不在安装目录内，未强制终止"))
          << install.result().dump();
      EXPECT_TRUE(sameTree(before, install.tree()));
      // The parent still runs: nothing is started beside it.
      EXPECT_FALSE(contains(install.log(), "更新失败后旧版已自动启动")) << install.log();
    }
  }
}

TEST(InPlaceProcesses, BundledAdbServerRunsOnThroughUpdateAndRollback) {
  const struct {
    const char* name;
    Json config;  // of the new version
    int code;
  } cases[] = {
      {"healthy update", Json::object(), 0},
      {"rolled back update", {{"status_code", 500}}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    install.writePackage(install.packageEntries(c.config));
    auto adb = startSleeper(install.app() / "tools/adb" / platform::adbProgramName());
    ASSERT_TRUE(adb);
    // Another program of the same folder is still stopped.
    auto helper = startSleeper(install.app() / "tools/adb/helper");
    ASSERT_TRUE(helper);

    EXPECT_EQ(install.runUpdater(), c.code) << install.log();

    EXPECT_TRUE(updater::processAlive(adb->pid())) << install.log();
    EXPECT_FALSE(updater::processAlive(helper->pid()));
    EXPECT_FALSE(contains(install.log(), "PID=" + std::to_string(adb->pid()))) << install.log();
  }
}

// Whether the file system here takes names that differ in letter case for one file.
bool namesIgnoreCase(const fs::path& dir) {
  writeFile(dir / "Probe", "x");
  const bool same = fs::exists(dir / "PROBE");
  fs::remove(dir / "Probe");
  return same;
}

// The installation named another way than the path its programs run from: through a symbolic
// link, or in other letter case. Whatever runs from the installation is stopped before the
// backup; a folder that is another one on this file system is left alone.
TEST(InPlaceProcesses, TheInstallationIsRecognisedAsTheFileSystemNamesIt) {
  enum class Named { throughALink, inOtherCase, besideInOtherCase };
  const struct {
    const char* name;
    Named named;
  } cases[] = {
      {"install-dir given through a symbolic link", Named::throughALink},
      {"install-dir given in other letter case", Named::inOtherCase},
      {"a folder named like it in other letter case", Named::besideInOtherCase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    install.writePackage(install.packageEntries());
    const bool foldsCase = namesIgnoreCase(install.root());
    const fs::path otherCase = install.root() / "APP";
    UpdaterRun run;
    fs::path program = install.app() / "bin" / "service";
    bool stopped = true;
    if (c.named == Named::throughALink) {
      const fs::path link = install.root() / "Link";
      if (!testsupport::makeSymlink(install.app().string(), link.string(), true)) {
        std::cout << "no symbolic links here: case passed over\n";
        continue;
      }
      run.installDir = link.string();
    } else if (c.named == Named::inOtherCase) {
      if (!foldsCase) continue;  // another folder where letter case counts: the next case
      run.installDir = otherCase.string();
    } else {
      if (foldsCase) continue;  // the same folder where letter case is ignored: the case above
      program = otherCase / "bin" / "service";
      stopped = false;
    }
    auto running = startSleeper(program);
    ASSERT_TRUE(running);
    ASSERT_TRUE(eventually([&] { return updater::processAlive(running->pid()); }));

    EXPECT_EQ(install.runUpdater(run), 0) << install.log();

    const std::string log = install.log();
    const std::string stopLine = "停止安装目录内残留进程 PID=" + std::to_string(running->pid());
    EXPECT_EQ(updater::processAlive(running->pid()), !stopped) << log;
    EXPECT_EQ(contains(log, stopLine), stopped) << log;
    if (stopped) {
      EXPECT_LT(log.find(stopLine), log.find("已备份到 ")) << log;
    }
    EXPECT_TRUE(eventually([&] { return install.health().second == "2.0.0"; })) << log;
    for (const auto& entry : fs::directory_iterator(install.root())) {
      EXPECT_FALSE(contains(entry.path().filename().string(), ".backup_")) << entry.path();
    }
  }
}

}  // namespace
}  // namespace inplace_test
