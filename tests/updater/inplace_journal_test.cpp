// The in-place update journal: what a later run reads back must be the whole record or an error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/child_process.h"
#include "updater/inplace/journal.h"

namespace updater::inplace {
namespace {

// An absolute path on this system ("/name" here, "C:/name" on Windows), so that each refusal
// below is for its own reason.
std::string absolute(const std::string& name) {
  // The root path already ends in its slash ("/" or "C:/"), so name is joined straight on and must
  // not begin with one.
  return std::filesystem::temp_directory_path().root_path().generic_string() + name;
}

// The preserve entries differ in slash and letter case on purpose: reading back must return the
// list as written, not a tidied form of it.
UpdateJournal sample() {
  return UpdateJournal{.backup = absolute("opt/app.backup_20261215_060001"),
                       .oldVersion = "1.0.0",
                       .newVersion = "2.0.0",
                       .stage = kStageStarting,
                       .pid = 4242,
                       .preserve = {"mysql/", "Data\\"},
                       .backupEntries = 12,
                       .backupBytes = 345};
}

TEST(InPlaceJournal, EncodedJournalReadsBackWhole) {
  const auto decoded = decodeJournal(encodeJournal(sample()));
  ASSERT_TRUE(decoded) << decoded.error().text();
  // Comparing encoded text covers each field that is encoded, but one the encoder left out would
  // be absent on both sides and go unnoticed. The two checks below therefore look at decoded
  // fields directly.
  EXPECT_EQ(encodeJournal(*decoded), encodeJournal(sample()));
  EXPECT_EQ(decoded->preserve, sample().preserve);
  EXPECT_EQ(decoded->backupBytes, 345);
}

TEST(InPlaceJournal, AnythingButAWholeJournalIsRefused) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"cut short", encodeJournal(sample()).substr(0, 40)},
      {"not an object", "[1,2]"},
      {"no backup", R"({"stage":"extracting"})"},
      {"relative backup", R"({"backup":"app.backup_1","stage":"extracting"})"},
      {"unknown stage", R"({"backup":")" + absolute("a.backup_1") + R"(","stage":"done"})"},
      {"no stage", R"({"backup":")" + absolute("a.backup_1") + R"("})"},
      {"negative count",
       R"({"backup":")" + absolute("a.backup_1") + R"(","stage":"starting","backup_entries":-1})"},
      {"negative bytes",
       R"({"backup":")" + absolute("a.backup_1") + R"(","stage":"starting","backup_bytes":-5})"},
      {"wrong type",
       R"({"backup":")" + absolute("a.backup_1") + R"(","stage":"starting","pid":"12"})"},
      {"preserve not a list",
       R"({"backup":")" + absolute("a.backup_1") + R"(","stage":"starting","preserve":"x"})"},
      {"zero byte in path", std::string(R"({"backup":"/a\u0000b","stage":"starting"})")},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(decodeJournal(text)) << name << ": " << text;
  }
}

TEST(InPlaceJournal, KeysAreMatchedWithoutRegardToCase) {
  const auto decoded =
      decodeJournal(R"({"BACKUP":")" + absolute("a.backup_1") + R"(","Stage":"rolling-back"})");
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(decoded->backup, absolute("a.backup_1"));
  EXPECT_EQ(decoded->stage, kStageRollingBack);
}

TEST(InPlaceJournal, WrittenReadAndRemovedInTheInstallation) {
  testing_support::TempDir dir;
  const std::string install = dir.path();
  // The result has two layers: the outer one says whether reading worked, the inner one whether
  // there was a journal. No journal is a success with nothing inside.
  auto none = readJournal(install);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  ASSERT_TRUE(writeJournal(install, sample()));
  auto read = readJournal(install);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(encodeJournal(**read), encodeJournal(sample()));

  ASSERT_TRUE(removeJournal(install));
  EXPECT_FALSE(std::filesystem::exists(journalPath(install)));
  EXPECT_TRUE(removeJournal(install)) << "a missing journal is not an error";

  // The temporary stream closes at the end of this statement, so the lone brace is on disk before
  // the read below.
  std::ofstream(journalPath(install)) << "{";
  auto garbled = readJournal(install);
  ASSERT_FALSE(garbled);
  // The error has to name the journal's path, which decodeJournal, given only the text, cannot
  // know.
  EXPECT_NE(garbled.error().text().find(journalPath(install)), std::string::npos)
      << garbled.error().text();
}

}  // namespace
}  // namespace updater::inplace
