// The updater's command line: flag syntax, exit codes, help, mode choice and the package's end.
#include <gtest/gtest.h>

#include "tests/updater/procs_test_support.h"
#include "updater/program/flag_set.h"
#include "updater/program/options.h"

namespace updater {
namespace {

using namespace updater::testing;

TEST(FlagSet, ParsesEveryAcceptedSyntax) {
  // In each row the arguments are followed by the values expected after parsing. "--zip=a=b.zip"
  // is split at its first "=" only, so the value keeps the second one. A plain "-" counts as the
  // first non-flag and stays in the rest, while "--" ends the flags and is dropped.
  const struct {
    std::vector<std::string> args;
    std::string zip;
    int64_t parentPid;
    bool verbose;
    std::vector<std::string> rest;
  } cases[] = {
      {{"-zip", "a.zip"}, "a.zip", 0, false, {}},
      {{"--zip", "a.zip"}, "a.zip", 0, false, {}},
      {{"-zip=a.zip"}, "a.zip", 0, false, {}},
      {{"--zip=a=b.zip"}, "a=b.zip", 0, false, {}},
      {{"-zip="}, "", 0, false, {}},
      {{"-zip", "-v"}, "-v", 0, false, {}},  // a value may look like a flag
      {{"-v"}, "", 0, true, {}},
      {{"--v=true"}, "", 0, true, {}},
      {{"-v=false", "-zip", "z"}, "z", 0, false, {}},
      {{"-v", "false"}, "", 0, true, {"false"}},  // a lone boolean takes no value
      {{"-parent-pid", "1234"}, "", 1234, false, {}},
      {{"-parent-pid=-7"}, "", -7, false, {}},
      {{"-zip", "z", "extra", "-bogus", "-v"}, "z", 0, false, {"extra", "-bogus", "-v"}},
      {{"-", "-zip", "z"}, "", 0, false, {"-", "-zip", "z"}},
      {{"--", "-zip", "z"}, "", 0, false, {"-zip", "z"}},
  };
  for (const auto& c : cases) {
    // New for each row, so that a value set by one command line can't show up in the next.
    FlagSet flags;
    UpdaterCommandLine line;
    // Ties the flags to the fields of line: parse gets only the arguments, and the values are then
    // read from line.
    registerUpdaterFlags(flags, line);
    const auto parsed = flags.parse(c.args);
    const std::string input = ::testing::PrintToString(c.args);
    // Stops the test here, as the fields mean nothing after a failed parse; the checks below go on
    // after a mismatch.
    ASSERT_EQ(parsed.outcome, FlagSet::Outcome::parsed) << input << ": " << parsed.error;
    EXPECT_EQ(line.options.zipPath, c.zip) << input;
    EXPECT_EQ(line.options.parentPid, c.parentPid) << input;
    EXPECT_EQ(line.verbose, c.verbose) << input;
    // Parsing ends at the first non-flag. After "extra", "-bogus" is therefore no error and "-v"
    // does not turn verbose on; both are handed back untouched.
    EXPECT_EQ(parsed.rest, c.rest) << input;
    // No row names this flag, so its default has to come through every parse.
    EXPECT_EQ(line.options.healthPath, "/api/health") << input;
  }
}

TEST(FlagSet, RejectsMalformedFlagsAndRecognisesHelp) {
  // Each row gives the outcome and the exact message. "---zip" fails because a third dash would
  // begin the name, and "-=a" because the name is empty. Help is an outcome of its own with no
  // message, and is recognised after other flags too.
  const struct {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string error;
  } cases[] = {
      {{"-bogus"}, FlagSet::Outcome::error, "flag provided but not defined: -bogus"},
      {{"-zip"}, FlagSet::Outcome::error, "flag needs an argument: -zip"},
      {{"-parent-pid", "abc"},
       FlagSet::Outcome::error,
       "invalid value \"abc\" for flag -parent-pid"},
      {{"-health-port=8080x"},
       FlagSet::Outcome::error,
       "invalid value \"8080x\" for flag -health-port"},
      {{"-v=maybe"}, FlagSet::Outcome::error, "invalid boolean value \"maybe\" for -v"},
      {{"---zip", "a"}, FlagSet::Outcome::error, "bad flag syntax: ---zip"},
      {{"-=a"}, FlagSet::Outcome::error, "bad flag syntax: -=a"},
      {{"-h"}, FlagSet::Outcome::help, ""},
      {{"--help"}, FlagSet::Outcome::help, ""},
      {{"-zip", "a", "-help"}, FlagSet::Outcome::help, ""},
  };
  for (const auto& c : cases) {
    FlagSet flags;
    UpdaterCommandLine line;
    registerUpdaterFlags(flags, line);
    const auto parsed = flags.parse(c.args);
    const std::string input = ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.outcome, c.outcome) << input;
    EXPECT_EQ(parsed.error, c.error) << input;
  }
}

TEST(ManagedExecutableName, WholeNameInAnyLetterCase) {
  // Both names are accepted with and without ".exe".
  for (const char* name : {"zembrick", "ZEMBRICK.EXE", "Brannock.exe", "brannock"}) {
    EXPECT_TRUE(isManagedExecutableName(name)) << name;
  }
  // Nothing is trimmed or cut off before comparing: a folder in front, a trailing space or another
  // extension makes it a different name.
  for (const char* name :
       {"C:\\App\\zembrick.exe", "/opt/zembrick", "zembrick.exe ", "app.exe", "zembrick.com", ""}) {
    EXPECT_FALSE(isManagedExecutableName(name)) << name;
  }
}

// The real updater binary, started with a command line.
class UpdaterProgram : public ::testing::Test {
 protected:
  // The captured error output is kept in scratch, so dir holds only what the test and the updater
  // put there.
  ProgramRun run(const std::vector<std::string>& args) {
    return runProgram(kUpdaterBin, args, scratch.path());
  }
  TempDir scratch;
  TempDir dir;
};

// A run past the flag check with a package that is not a zip: whichever flow runs refuses it
// (or is not built yet); it is neither a success nor a command-line refusal.
void expectPastTheFlagCheck(const ProgramRun& result) {
  // 0 is the exit code of help and 1 that of missing required flags, as the table in the next test
  // shows, so neither may appear here.
  EXPECT_NE(result.exitCode, 0) << result.err;
  EXPECT_NE(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.err.find("缺少必需参数"), std::string::npos) << result.err;
}

TEST_F(UpdaterProgram, CommandLineErrorsHelpAndRequiredFlags) {
  // Not a real zip; it is there only to show whether a run deletes it.
  writeText(dir.path() / "p.zip", "zip");
  const std::string zip = dir.str("p.zip");
  // The expected codes are 1 for missing required flags, 2 for flags that can't be parsed and 0
  // for help. The message for missing flags lists all three, even when just one is absent. In the
  // "stray" row all three are given, but the leading non-flag ends parsing before they are read.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string errStart;
  } cases[] = {
      {{}, 1, "缺少必需参数: --zip --install-dir --exe\n"},
      {{"-zip", zip, "-exe", "zembrick.exe"}, 1, "缺少必需参数: --zip --install-dir --exe\n"},
      {{"-install-dir", dir.str(), "-exe", "app"}, 1, "缺少必需参数"},
      {{"stray", "-zip", zip, "-install-dir", dir.str(), "-exe", "app"}, 1, "缺少必需参数"},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus\nUsage of "},
      {{"-zip", zip, "-parent-pid", "x"}, 2, "invalid value \"x\" for flag -parent-pid\n"},
      {{"-zip"}, 2, "flag needs an argument: -zip\n"},
      {{"-h"}, 0, "Usage of "},
      {{"--help"}, 0, "Usage of "},
  };
  for (const auto& c : cases) {
    const std::string input = ::testing::PrintToString(c.args);
    const auto result = run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << input << "\n" << result.err;
    // Only the start is compared, since more text, such as the usage, may follow the message.
    EXPECT_TRUE(result.err.starts_with(c.errStart)) << input << "\n" << result.err;
    // Even the help goes to the error output, so standard output stays empty in every row.
    EXPECT_EQ(result.out, "") << input;
    // Refused command lines leave the package and open no log.
    EXPECT_TRUE(fs::exists(zip)) << input;
    EXPECT_FALSE(fs::exists(dir.path() / "logs")) << input;
  }
  // A flag with a value shows its type and has its text on the next line, while the boolean -v has
  // no type and its text follows on the same line. The pieces are looked for one by one, so their
  // order is not pinned.
  const auto help = run({"-help"});
  for (const char* text : {"-zip string\n    \t更新包 zip 路径\n",
                           "-health-path string\n    \t探活路径 (default \"/api/health\")\n",
                           "-parent-pid int\n    \t旧版主程序进程 ID\n", "-v\t详细日志\n",
                           "-handoff-dir string\n    \t原服务交接确认目录\n"}) {
    EXPECT_NE(help.err.find(text), std::string::npos) << text << "\n" << help.err;
  }
}

TEST_F(UpdaterProgram, ValidRunLogsInTheInstallationAndDeletesThePackage) {
  const fs::path install = dir.path() / "install";
  // Made beforehand but left empty, so the logs folder found later was made by the run.
  fs::create_directories(install);
  writeText(dir.path() / "p.zip", "zip");
  // Blank log-dir: the installation's logs folder; arguments after a non-flag are ignored.
  const auto result = run({"--zip", dir.str("p.zip"), "-install-dir=" + install.string(), "-exe",
                           "app.exe", "-log-dir", "  ", "-v", "rest", "-bogus"});
  expectPastTheFlagCheck(result);
  // The package is gone although the run failed; only refused command lines leave it in place.
  EXPECT_FALSE(fs::exists(dir.path() / "p.zip"));
  const std::string log = readText(install / "logs" / "updater.log");
  // Has to hold for the next check to mean anything, as an empty text is found in every output.
  EXPECT_NE(log, "");
  // The whole log is searched for as one block, so the echo must have the same lines in the same
  // order with nothing between them.
  EXPECT_NE(result.err.find(log), std::string::npos) << "verbose echoes the log";

  // A log folder given: the log goes there, not into the installation.
  writeText(dir.path() / "q.zip", "zip");
  // Needs a new package, because the first run deleted its own. The installation already has a log
  // from that run, so only the given folder is checked.
  const auto elsewhere = run({"-zip", dir.str("q.zip"), "-install-dir", install.string(), "-exe",
                              "app.exe", "-log-dir", dir.str("own-logs")});
  expectPastTheFlagCheck(elsewhere);
  EXPECT_TRUE(fs::exists(dir.path() / "own-logs" / "updater.log"));
  EXPECT_FALSE(fs::exists(dir.path() / "q.zip"));
}

// A managed application may name its current release folder; the update then acts on the root.
TEST_F(UpdaterProgram, ReleaseFolderOfAManagedExecutableResolvesToTheRoot) {
  const fs::path root = dir.path() / "root";
  const fs::path release = root / ".updates" / "releases" / "candidate-1";
  fs::create_directories(release);
  writeText(root / ".updates" / "state-00000000000000000001.json", "{}");
  // The place of the log tells which folder the run took as the installation: the root for a
  // managed name, the release folder as given for the others.
  const struct {
    const char* exe;
    fs::path logFolder;
  } cases[] = {
      {"ZEMBRICK.exe", root / "logs"},
      {"app.exe", release / "logs"},
      {"/opt/zembrick.exe", release / "logs"},  // a path is not a managed name
  };
  for (const auto& c : cases) {
    // Names the executable in failures reported from inside expectPastTheFlagCheck, which doesn't
    // know the row.
    SCOPED_TRACE(c.exe);
    // Written again for each row, since every run is expected to delete it.
    writeText(dir.path() / "p.zip", "zip");
    const auto result =
        run({"-zip", dir.str("p.zip"), "-install-dir", release.string(), "-exe", c.exe});
    expectPastTheFlagCheck(result);
    EXPECT_TRUE(fs::exists(c.logFolder / "updater.log"));
    EXPECT_FALSE(fs::exists(dir.path() / "p.zip"));
    // The last two rows expect the log in the same folder, so without this the third could pass on
    // what the second left behind.
    fs::remove_all(c.logFolder);
  }
}

TEST_F(UpdaterProgram, ManagedExecutableNameChoosesLauncherMode) {
  // The same binary under another name: the file name alone makes the difference, and upper case
  // must do as well.
  const fs::path launcher = dir.path() / "App" / "ZEMBRICK.EXE";
  // copy_file does not create missing folders, so "App" has to exist first.
  fs::create_directories(launcher.parent_path());
  fs::copy_file(kUpdaterBin, launcher);
  writeText(dir.path() / "p.zip", "zip");
  // Launcher mode never reads updater flags: the package named here stays.
  const auto result = runProgram(launcher.string(), {"-zip", dir.str("p.zip")}, scratch.path());
  EXPECT_TRUE(fs::exists(dir.path() / "p.zip"));
  // A refused updater command line would leave the package in place too, so that check alone
  // proves little. Read as updater flags, this line lacks the folder and the executable and would
  // print this message; its absence tells the two modes apart.
  EXPECT_EQ(result.err.find("缺少必需参数"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace updater
