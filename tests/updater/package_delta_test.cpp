// The pieces of delta packages on their own: the manifest's delta part, the Zstandard patches,
// and the publisher's maker (deterministic, whole files where a patch does not pay).
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/updater_fixtures.h"
#include "tests/updater/delta_packages.h"
#include "tests/updater/signing_keys.h"
#include "updater/package/delta_manifest.h"

namespace delta_test {
namespace {

using updater::decodeDeltaManifest;
using updater::DeltaSource;

// Two values in the form of a SHA-256, 64 lower-case hex digits. They belong to no real content,
// which is enough where only the manifest is decoded. Two are needed because a patch names
// different hashes for its base and its result.
const std::string kHash(64, 'a');
const std::string kOtherHash(64, 'b');

// Wraps one file entry in an otherwise valid delta manifest, so that a refusal can be blamed on
// the entry.
Json withFile(Json file) {
  return {{"version", "2.0.0"}, {"delta_from", "1.0.0"}, {"delta_files", {file}}};
}

TEST(DeltaManifest, ReadsEverySourceAndRefusesWhatIsMalformed) {
  // Decoding has three outcomes: an error, a value that is itself empty for a full package, and a
  // value that holds the delta part. Hence the two checks, first on the result and then on what is
  // inside it.
  const auto full = decodeDeltaManifest(R"({"version":"2.0.0","exe":"a"})");
  ASSERT_TRUE(full);
  EXPECT_FALSE(*full) << "no delta_from: a full package";

  // One entry for each source, written in the loosest form that is still accepted. The key
  // Delta_From shows that case does not matter, the backslash in b\y is read as a slash, and ./p
  // loses its leading dot. A whole file may be empty, and a folder has neither size nor hash. The
  // mode 0100755 is a regular file with rwxr-xr-x and fits in 16 bits.
  const Json good = {{"Delta_From", "1.0.0"},
                     {"delta_removed", {"old.txt"}},
                     {"delta_files",
                      {{{"path", "a/x"},
                        {"source", "unchanged"},
                        {"size", 3},
                        {"sha256", kHash},
                        {"base_sha256", kHash},
                        {"base_path", "b\\y"},
                        {"mode", 0100755}},
                       {{"path", "./p"},
                        {"source", "patch"},
                        {"size", 9},
                        {"sha256", kHash},
                        {"base_sha256", kOtherHash}},
                       {{"path", "w"}, {"source", "whole"}, {"size", 0}, {"sha256", kHash}},
                       {{"path", "d/"}, {"source", "folder"}}}}};
  const auto delta = decodeDeltaManifest(good.dump());
  ASSERT_TRUE(delta) << delta.error().text();
  ASSERT_TRUE(*delta);
  EXPECT_EQ((*delta)->from, "1.0.0");
  EXPECT_EQ((*delta)->removed, std::vector<std::string>{"old.txt"});
  ASSERT_EQ((*delta)->files.size(), 4u);
  EXPECT_EQ((*delta)->files[0].basePath, "b/y");
  EXPECT_EQ((*delta)->files[0].unixMode, 0100755u);
  EXPECT_EQ((*delta)->files[1].basePath, "p") << "the base is the file of the same name";
  EXPECT_EQ((*delta)->files[1].source, DeltaSource::patch);
  EXPECT_EQ((*delta)->files[3].source, DeltaSource::folder);

  const Json patch = {{"path", "p"},
                      {"source", "patch"},
                      {"size", 1},
                      {"sha256", kHash},
                      {"base_sha256", kOtherHash}};
  // Copies the patch entry and sets a single key, so each row made with it breaks one rule at a
  // time.
  const auto changed = [&](const char* key, Json value) {
    Json file = patch;
    file[key] = std::move(value);
    return withFile(file).dump();
  };
  // Some rows sit right at a limit. The mode 0x10000 is 65536, one more than 16 bits can hold, and
  // the upper-case hash has the right length and valid digits but the wrong case. The unchanged
  // row keeps the two different hashes of the patch entry, which contradicts a file that is
  // supposed to stay the same.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"empty delta_from", R"({"delta_from":"","delta_files":[]})"},
      {"no file list", R"({"delta_from":"1.0.0"})"},
      {"file list not a list", R"({"delta_from":"1.0.0","delta_files":{}})"},
      {"unknown source", changed("source", "copy")},
      {"short hash", changed("sha256", "abc")},
      {"upper-case hash", changed("sha256", std::string(64, 'A'))},
      {"patch without base hash", changed("base_sha256", "")},
      {"negative size", changed("size", -1)},
      {"mode beyond 16 bits", changed("mode", 0x10000)},
      {"base outside the installation", changed("base_path", "../x")},
      {"absolute base", changed("base_path", "/etc/passwd")},
      {"no path", changed("path", "")},
      {"size as text", changed("size", "1")},
      {"unchanged with two hashes", changed("source", "unchanged")},
      {"folder with a size", withFile({{"path", "d/"}, {"source", "folder"}, {"size", 5}}).dump()},
  };
  for (const auto& [name, json] : bad) {
    EXPECT_FALSE(decodeDeltaManifest(json)) << name << ": " << json;
  }
}

// Reads the whole result of a patch, in pieces of the given size.
base::Result<std::string> applyPatch(const std::string& base, const std::string& patch,
                                     size_t piece = 7) {
  size_t at = 0;
  // Hands out the patch bit by bit to show that the applier copes with input cut at arbitrary
  // places. A patch of 20 bytes with pieces of 7 arrives as 7, 7, 6 and then 0, and that 0 is the
  // end of the input.
  auto applier = updater::ZstdPatchApplier::start(base, [&](char* buffer, size_t size) {
    const size_t n = std::min({size, piece, patch.size() - at});
    std::copy_n(patch.data() + at, n, buffer);
    at += n;
    return base::Result<size_t>(n);
  });
  if (!applier) return std::unexpected(applier.error());
  std::string out;
  char chunk[4096];
  for (;;) {
    // Damage may come to light only after some output has been produced. An error here therefore
    // drops what was collected, and the caller never sees a partial result.
    auto n = applier->read(chunk, sizeof chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(chunk, *n);
  }
}

TEST(ZstdPatch, RebuildsTheTargetAndRefusesDamagedPatches) {
  const std::string base = largeFile('z', 300000);
  // The target differs from its base inside and is also longer, so the patch has to cover changed
  // bytes as well as added ones.
  const std::string target = touched(base) + "appended";
  const auto patch = updater::makeZstdPatch(base, target);
  ASSERT_TRUE(patch) << patch.error().text();
  EXPECT_LT(patch->size(), 1000u) << "a few changed bytes make a small patch";
  const auto rebuilt = applyPatch(base, *patch);
  ASSERT_TRUE(rebuilt) << rebuilt.error().text();
  EXPECT_EQ(*rebuilt, target);
  // A piece of 1 << 20 bytes is larger than the whole patch, which is below 1000 bytes, so the
  // input can come in one go. The result must not depend on how it was cut.
  EXPECT_EQ(applyPatch(base, *patch, 1 << 20).value_or(""), target);

  EXPECT_FALSE(applyPatch(base, patch->substr(0, patch->size() - 3))) << "cut short";
  // Zstandard itself allows several frames in a row, so refusing a second one is a rule of the
  // applier.
  EXPECT_FALSE(applyPatch(base, *patch + *patch)) << "a second frame";
  EXPECT_FALSE(applyPatch(base, "")) << "empty";
  std::string flipped = *patch;
  flipped[flipped.size() / 2] ^= 1;
  // An error and wrong bytes are equally fine for a flipped bit. What must not happen is that the
  // target comes out as if the patch were intact.
  EXPECT_NE(applyPatch(base, flipped).value_or(""), target) << "flipped byte";
  // Against another base the frame decodes to other bytes or fails (its checksum).
  EXPECT_NE(applyPatch(largeFile('y', 300000), *patch).value_or(""), target);
}

TEST(DeltaMaker, SameInputsSameBytesAndWholeFilesWhereAPatchDoesNotPay) {
  testsupport::UpdaterTempDir dir;
  const std::string base = largeFile('m');
  const Json manifest1 = {{"version", "1.0.0"}, {"exe", "app"}, {"preserve", {"data/"}}};
  const Json manifest2 = {{"version", "2.0.0"}, {"exe", "app"}, {"preserve", {"data/"}}};
  // Between them, the two packages cover the choices of the maker: a large file with a small
  // change, a tiny file with a change, a file under the preserved data/ folder, one that moves to
  // another name, and a new folder.
  testsupport::writeZip(
      dir / "old.zip",
      {testsupport::zipFile("update-manifest.json", manifest1.dump()),
       testsupport::zipFile("big.dat", base), testsupport::zipFile("small.txt", "tiny"),
       testsupport::zipFile("data/db", "rows"), testsupport::zipFile("gone.txt", "gone")});
  testsupport::writeZip(
      dir / "new.zip",
      {testsupport::zipFile("update-manifest.json", manifest2.dump()),
       testsupport::zipDir("empty/"), testsupport::zipFile("big.dat", touched(base)),
       testsupport::zipFile("small.txt", "tin!"), testsupport::zipFile("data/db", "rows"),
       testsupport::zipFile("renamed.txt", "gone", 0755)});
  // Made twice from the same inputs, so that anything which varies between runs, such as a time or
  // an unordered listing, would show up as a difference.
  makeDelta(dir / "old.zip", dir / "new.zip", dir / "delta1.zip");
  makeDelta(dir / "old.zip", dir / "new.zip", dir / "delta2.zip");
  EXPECT_EQ(fileBytes(dir / "delta1.zip"), fileBytes(dir / "delta2.zip"));

  const Json manifest = deltaManifest(readZip(dir / "delta1.zip"));
  EXPECT_EQ(manifest["delta_from"], "1.0.0");
  EXPECT_EQ(manifest["version"], "2.0.0");
  EXPECT_EQ(manifest["delta_removed"], Json({"gone.txt"}));
  std::map<std::string, std::string> sources;
  for (const Json& file : manifest["delta_files"]) sources[file["path"]] = file["source"];
  sources.erase("update-manifest.json");  // patched or whole, as it pays
  // For four bytes, tiny to tin!, a patch would cost more than the file. The file data/db is the
  // same in both packages but still travels whole, as it lies under a preserved path. The content
  // of renamed.txt equals that of gone.txt, so it counts as unchanged despite its new name and
  // mode, even though gone.txt itself is listed as removed.
  EXPECT_EQ(sources, (std::map<std::string, std::string>{{"empty/", "folder"},
                                                         {"big.dat", "patch"},
                                                         {"small.txt", "whole"},
                                                         {"data/db", "whole"},
                                                         {"renamed.txt", "unchanged"}}));
  EXPECT_LT(fileBytes(dir / "delta1.zip").size(), 3000u);
#ifndef _WIN32
  // The publisher's command makes the same bytes, and its signing tool signs them.
  const std::string command =
      "MAKE_DELTA=" + signing_test::quotedArg(testing_support::binPath("make-delta")) + " " +
      signing_test::quotedArg(std::string(VISTEL_SOURCE_DIR) + "/tools/make-delta");
  // The assignment in front of the script's path is shell syntax and points the script at the
  // program from this build. The paths are quoted because they may contain spaces.
  ASSERT_TRUE(signing_test::shell(command + " " + signing_test::quotedArg(dir / "old.zip") + " " +
                                  signing_test::quotedArg(dir / "new.zip") + " " +
                                  signing_test::quotedArg(dir / "delta3.zip")));
  // Compared before signing, so that nothing the signing does to the file can affect the
  // comparison.
  EXPECT_EQ(fileBytes(dir / "delta3.zip"), fileBytes(dir / "delta1.zip"));
  const auto publisher = signing_test::makePublisher(dir / "keys", "publisher");
  publisher.sign(dir / "delta3.zip");
  EXPECT_TRUE(signing_test::shell(signing_test::signTool() + " verify " +
                                  signing_test::quotedArg(publisher.publicKey.string()) + " " +
                                  signing_test::quotedArg(dir / "delta3.zip")));
#endif
  // A delta is no base for another delta.
  EXPECT_FALSE(delta_tool::makeDeltaPackage(dir / "old.zip", dir / "delta1.zip", dir / "d3.zip"));
}

}  // namespace
}  // namespace delta_test
