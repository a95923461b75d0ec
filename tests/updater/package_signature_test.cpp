// The pieces of the publisher check: the signature file, the DER shape, the trusted keys folder
// and the platform's verification, with keys made by the publisher tool at test time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/env.h"
#include "platform/sha256.h"
#include "tests/support/child_process.h"
#include "tests/support/zip_writer.h"
#include "tests/updater/signing_keys.h"
#include "updater/package/ecdsa_signature.h"
#include "updater/package/public_key.h"
#include "updater/package/signature_file.h"
#include "updater/package/trusted_keys.h"
#include "updater/package/verified_package.h"

namespace signing_test {
namespace {

using updater::SignatureFileFault;

// Makes the parent folders first, so callers can name a path in a folder that does not exist yet.
// Binary mode keeps "\r\n" and "\n" as given on every platform. The stream is a temporary that
// closes at the end of the statement, so the bytes can be read back as soon as this returns.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One publisher, one signed package and a second key, shared by the cases of a test.
class Signed : public ::testing::Test {
 protected:
  // The package is 300000 + 3 = 300003 bytes, so its offsets run from 0 to 300002;
  // VerificationNamesTheKeyThatMatches relies on that length when it changes the first, a middle
  // and the last byte. Only publisher_ signs it; stranger_ is a well-formed key that must not
  // match.
  void SetUp() override {
    publisher_ = makePublisher(dir_, "publisher");
    stranger_ = makePublisher(dir_, "stranger");
    writeText(package_, std::string(300000, 'p') + "end");
    publisher_.sign(package_.string());
  }
  // Decodes the signature file beside the package into DER bytes. It reads the file on each call
  // and dereferences without a check, so a readable signature must be in place at that moment.
  std::string der() const { return *updater::readPackageSignature(package_.string()); }

  // Members are built in this order and destroyed in reverse: dir_ needs temp_, package_ needs
  // dir_, and the folder outlives both publishers.
  testing_support::TempDir temp_;
  fs::path dir_ = temp_.path();
  fs::path package_ = dir_ / "package.zip";
  Publisher publisher_, stranger_;
};

TEST_F(Signed, DerShapeAcceptsOnlyTwoPositiveIntegersInASequence) {
  // A real signature is accepted first, so the refusals below cannot come from a check that
  // refuses everything.
  const std::string real = der();
  ASSERT_TRUE(updater::isDerEcdsaSignature(real));
  // Most cases spoil one rule and keep the rest valid. In "integer too long" the content is 2 + 34
  // + 3 = 39 bytes, which is the 0x27 in the header, so only the integer's size is wrong. 0x81 as
  // a sole content byte has its top bit set and is therefore negative. The group order is refused
  // because r and s must lie from 1 to the order minus 1. Literals with a zero byte carry an
  // explicit length, since std::string would otherwise stop at the zero.
  const struct {
    const char* name;
    std::string bytes;
  } broken[] = {
      {"empty", ""},
      {"not a sequence", "\x31" + real.substr(1)},
      {"trailing byte", real + std::string(1, '\0')},
      {"cut short", real.substr(0, real.size() - 1)},
      {"one integer", std::string("\x30\x03\x02\x01\x01", 5)},
      {"empty integer", std::string("\x30\x05\x02\x00\x02\x01\x01", 7)},
      {"negative integer", std::string("\x30\x06\x02\x01\x81\x02\x01\x01", 8)},
      {"integer too long", std::string("\x30\x27\x02\x22", 4) + std::string(34, '\x01') +
                               std::string("\x02\x01\x01", 3)},
      {"long form for a short length", std::string("\x30\x81\x06\x02\x01\x01\x02\x01\x01", 9)},
      {"extra leading zero", std::string("\x30\x07\x02\x02\x00\x01\x02\x01\x01", 9)},
      {"zero", std::string("\x30\x06\x02\x01\x00\x02\x01\x01", 8)},
      {"a leading byte beyond 256 bits",
       std::string("\x30\x26\x02\x21\x01", 5) + std::string(32, '\x01') + "\x02\x01\x01"},
      {"the group order",
       std::string("\x30\x26\x02\x21\x00", 5) +
           std::string("\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff"
                       "\xbc\xe6\xfa\xad\xa7\x17\x9e\x84\xf3\xb9\xca\xc2\xfc\x63\x25\x51",
                       32) +
           "\x02\x01\x01"},
  };
  for (const auto& c : broken) EXPECT_FALSE(updater::isDerEcdsaSignature(c.bytes)) << c.name;
}

TEST_F(Signed, SignatureFileFaultsAreMissingOrUnreadable) {
  // The signature lies beside the package, under the package's full name with ".sig" added.
  const fs::path sig = dir_ / "package.zip.sig";
  const std::string good = fileText(sig);
  // Each arrange step starts from a good signature file. The case just over the size adds 1025 -
  // good.size() line ends, making exactly 1025 bytes; "wrapped in lines" shows that line ends are
  // otherwise ignored, so the size alone causes that refusal. The pipe and the endless device must
  // be refused without waiting for data or reading to an end.
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::optional<SignatureFileFault> fault;  // nothing: reads fine
  } cases[] = {
      {"as signed", [] {}, std::nullopt},
      {"wrapped in lines",
       [&] { writeText(sig, good.substr(0, 40) + "\r\n" + good.substr(40) + "\n\n"); },
       std::nullopt},
      {"missing", [&] { fs::remove(sig); }, SignatureFileFault::missing},
      {"empty", [&] { writeText(sig, ""); }, SignatureFileFault::unreadable},
      {"blank", [&] { writeText(sig, " \n\t\n"); }, SignatureFileFault::unreadable},
      {"not base64", [&] { writeText(sig, "not*base64!"); }, SignatureFileFault::unreadable},
      {"base64 of text", [&] { writeText(sig, "aGVsbG8gd29ybGQ="); },
       SignatureFileFault::unreadable},
      {"binary DER instead of text", [&] { writeText(sig, der()); },
       SignatureFileFault::unreadable},
      {"a folder",
       [&] {
         // The signature file has to go first, because a folder cannot be created under a name
         // that a file holds.
         fs::remove(sig);
         fs::create_directory(sig);
       },
       SignatureFileFault::unreadable},
      {"huge", [&] { writeText(sig, std::string(100000, 'A')); }, SignatureFileFault::unreadable},
      {"just over the size a signature file may have",
       [&] { writeText(sig, good + std::string(1025 - good.size(), '\n')); },
       SignatureFileFault::unreadable},
      {"a pipe, which would wait for a writer",
       [&] {
         // mkfifo fails on an existing name, so the file is removed before it.
         fs::remove(sig);
         // ASSERT_TRUE leaves only this lambda, not the test; the loop goes on to read the file
         // whatever happened here.
         ASSERT_TRUE(shell("mkfifo " + quotedArg(sig.string())));
       },
       SignatureFileFault::unreadable},
      {"a device without end",
       [&] {
         // Creating a link throws when the name is taken, so the regular file is removed before
         // it.
         fs::remove(sig);
         fs::create_symlink("/dev/zero", sig);
       },
       SignatureFileFault::unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (testsupport::runsUnderWine() && (std::string(c.name).starts_with("a pipe") ||
                                         std::string(c.name).starts_with("a device"))) {
      continue;  // Windows has neither in its file system
    }
    // The case before may have left a folder, a pipe or a link. Writing straight to that name
    // would fail, block, or go through the link to the device; remove_all deletes the link itself
    // and not its target.
    fs::remove_all(sig);
    writeText(sig, good);
    // Taken while the good file is still there, since arrange may rewrite or remove it. For fault
    // cases it stays empty and is not compared.
    const std::string expected = c.fault ? "" : der();
    c.arrange();
    const auto read = updater::readPackageSignature(package_.string());
    if (!c.fault) {
      ASSERT_TRUE(read) << read.error().detail;
      // The wrapped file must decode to the same bytes as the file the tool wrote, so the line
      // breaks leave no trace.
      EXPECT_EQ(*read, expected);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().fault, *c.fault) << read.error().detail;
    }
  }
}

// The digest the check verifies: that of the private copy made while reading the package.
std::string copiedDigest(const fs::path& package) {
  // The copy lives only until this function returns; the digest is handed out as a string of its
  // own. A failure is recorded with EXPECT, because ASSERT cannot be used in a function that
  // returns a value, and the empty digest then lets the test run on.
  auto copy = updater::PackageCopy::make(package.string());
  EXPECT_TRUE(copy) << copy.error().error.text();
  return copy ? copy->sha256 : std::string();
}

// Works as copiedDigest does: a key that cannot be read fails the test here, and the default key
// keeps the caller from dereferencing an error.
updater::P256PublicKey keyOf(const std::string& file) {
  auto key = updater::readP256PublicKey(file);
  EXPECT_TRUE(key) << key.error().text();
  return key.value_or(updater::P256PublicKey{});
}

TEST_F(Signed, VerificationNamesTheKeyThatMatches) {
  const std::string sig = der();
  const auto mine = keyOf(publisher_.publicPem());
  const auto other = keyOf(stranger_.publicPem());
  const std::string digest = copiedDigest(package_);

  // The result is the position of the matching key in the list, not a yes or no, so 0 is a success
  // and must be told apart from nullopt.
  EXPECT_EQ(updater::findSigningKey(digest, sig, {mine}), 0u);
  // Two keys that do not match come first, so the search has to go past them: positions 0 and 1
  // fail and 2 is returned.
  EXPECT_EQ(updater::findSigningKey(digest, sig, {other, other, mine}), 2u);
  EXPECT_EQ(updater::findSigningKey(digest, sig, {other}), std::nullopt);
  // With no trusted keys nothing can match; an empty list does not mean that every signature is
  // accepted.
  EXPECT_EQ(updater::findSigningKey(digest, sig, {}), std::nullopt);

  // One byte changed anywhere in the package, including its last, breaks the signature.
  for (const size_t offset : {size_t(0), size_t(150000), size_t(300002)}) {
    // Opening for both reading and writing keeps the content; an output stream alone would cut the
    // package to nothing before the byte is put.
    std::fstream file(package_, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(std::streamoff(offset));
    // 'X' differs from what stands at each offset: 'p' at 0 and 150000, and the 'd' of "end" at
    // 300002.
    file.put('X');
    // Closing writes the buffered byte out; without it the copy made next could still hold the old
    // content.
    file.close();
    EXPECT_EQ(updater::findSigningKey(copiedDigest(package_), sig, {mine}), std::nullopt) << offset;
    // Signing the changed bytes rewrites the signature file, so the next line reads it anew
    // through der() and does not use sig. A match there shows that the change broke the signature
    // and not the package or the key.
    publisher_.sign(package_.string());
    EXPECT_EQ(updater::findSigningKey(copiedDigest(package_), der(), {mine}), 0u) << offset;
  }
}

// The buffer is sized before the read, because readExactAt fills memory it is given. The handle is
// tested first, so a zip without an open file fails the expectation and is not dereferenced.
std::string readThrough(const updater::ZipFile& zip, size_t size) {
  std::string bytes(size, '\0');
  EXPECT_TRUE(zip.openFile() && zip.openFile()->readExactAt(0, bytes.data(), size));
  return bytes;
}

// What the update reads after the check is the copy, through the handle the check wrote it
// with: a later change to the package, or to the copy's name, does not reach it; only this user
// may enter its folder, and the copy is gone with its owner.
TEST_F(Signed, ThePrivateCopyIsTheCheckedBytesAndGoesAway) {
  // Read before the package is overwritten below; the digest, the copy's file and the bytes behind
  // its handle are all compared with this.
  const std::string original = fileText(package_);
  // Declared outside the block so that the path is still known once the copy has been destroyed.
  fs::path folder;
  {
    auto copy = updater::PackageCopy::make(package_.string());
    ASSERT_TRUE(copy) << copy.error().error.text();
    const fs::path copied = copy->package.path();
    folder = copied.parent_path();
    EXPECT_EQ(folder.parent_path(), fs::path(platform::tempDir()));
    EXPECT_EQ(copy->sha256, platform::sha256Digest(original));
    // Replaces the package after the copy was made; the copy's file must still hold the original
    // bytes.
    writeText(package_, "replaced after the check");
    EXPECT_EQ(fileText(copied), original);
    if (!testsupport::runsUnderWine()) {
      // owner_all is mode 0700: the group and others can neither list nor enter the folder. Under
      // Wine these mode bits are not compared.
      EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    }
    // Whoever swaps the copy's name for other bytes changes nothing that is read.
    std::error_code swapped;
    // Where an open file cannot be removed, the error code is set in place of an exception, and
    // the swap is left out because the name still leads to the original.
    fs::remove(copied, swapped);
    if (!swapped) writeText(copied, "swapped after the check");
    // Reads through the handle held by the copy, not by name. Where the swap worked, the name now
    // leads to other bytes while the handle still reaches the first file.
    EXPECT_EQ(readThrough(copy->package.zip(), original.size()), original);
  }
  // The copy's owner ended with the block. The whole folder must be gone, even with a swapped file
  // in it that the owner did not write.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(updater::PackageCopy::make((dir_ / "absent.zip").string()));
  // A folder exists but has no bytes to copy, so it is reported as unreadable.
  const auto folderPackage = updater::PackageCopy::make(dir_.string());
  ASSERT_FALSE(folderPackage);
  EXPECT_EQ(folderPackage.error().fault, updater::PackageCopyFault::unreadable);

  // Built from a path alone, this object makes no copy of its own: path() gives back the very path
  // it was handed.
  const updater::VerifiedPackage given(package_.string());
  EXPECT_EQ(given.path(), package_.string());
}

// The publisher's key with the last byte of its point changed: the point is off the curve.
std::string offCurveKey(const Publisher& publisher, const fs::path& dir) {
  // A P-256 public key in DER form is 91 bytes, a 26-byte header and a 65-byte point, so seek=90
  // hits the last byte of y. conv=notrunc makes dd change that byte in place. Length, header and
  // curve name stay valid, which leaves the curve equation as the reason to refuse the key.
  const fs::path der = dir / "off-curve.der";
  const fs::path base64 = dir / "off-curve.b64";
  EXPECT_TRUE(shell("openssl pkey -pubin -in " + quotedArg(publisher.publicKey.string()) +
                    " -outform DER -out " + quotedArg(der.string()) +
                    " && printf '\\001' | dd of=" + quotedArg(der.string()) +
                    " bs=1 seek=90 conv=notrunc && openssl base64 -in " + quotedArg(der.string()) +
                    " -out " + quotedArg(base64.string())));
  // The base64 tool ends its output with a line end, so the closing label starts on a line of its
  // own.
  return "-----BEGIN PUBLIC KEY-----\n" + fileText(base64) + "-----END PUBLIC KEY-----\n";
}

std::string withCrlf(const std::string& text) {
  std::string out;
  // Both branches must have one type, so the single character is wrapped in a string as well. The
  // input is expected to have bare "\n" line ends; an existing "\r\n" would become "\r\r\n".
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST_F(Signed, OnlyP256PublicKeysAreKeys) {
  const std::string pem = publisher_.publicPem();
  // Text ahead of the BEGIN line and Windows line ends are both accepted, since key files are
  // edited and copied by hand.
  for (const auto& good : {pem, "publisher key, 2026\n" + pem, withCrlf(pem)}) {
    EXPECT_TRUE(updater::readP256PublicKey(good)) << good;
  }
  std::string otherLabel = pem;
  // Replaces the label in the BEGIN and the END line; 10 is the length of "PUBLIC KEY". The loop
  // ends because the new label does not contain the old one. The key data stays valid, so only the
  // label can cause the refusal.
  for (size_t at; (at = otherLabel.find("PUBLIC KEY")) != std::string::npos;) {
    otherLabel.replace(at, 10, "CERTIFICATE");
  }
  // P-384 is an elliptic curve key too, so looking at the algorithm is not enough; the curve has
  // to be compared as well.
  const struct {
    const char* name;
    std::string pem;
  } cases[] = {
      {"P-384", otherPublicKey(dir_ / "p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384")},
      {"RSA", otherPublicKey(dir_ / "rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024")},
      {"Ed25519", otherPublicKey(dir_ / "ed", "-algorithm ED25519")},
      {"private key", fileText(publisher_.privateKey)},
      {"the key under another label", otherLabel},
      {"text", "hello"},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(updater::readP256PublicKey(c.pem)) << c.name;
}

TEST_F(Signed, AKeyOffTheCurveIsNoKey) {
  EXPECT_FALSE(updater::readP256PublicKey(offCurveKey(publisher_, dir_)));
}

TEST_F(Signed, KeysFolderSplitsUsableFromUnusableAndSkipsDotFiles) {
  const fs::path install = dir_ / "install";
  // An installation without a keys folder is a success with no keys, not an error.
  EXPECT_TRUE(updater::loadTrustedKeys(install.string()).value().empty());

  trust(install, publisher_.publicPem(), "a.pem");
  trust(install, "not a key", "b.pem");
  // This is a valid key, so only the leading dot of its name can keep it out of both lists.
  trust(install, stranger_.publicPem(), ".update-write-1");
  // A subfolder is neither a key nor a broken key and must show up in neither list.
  fs::create_directories(install / ".update-keys" / "sub");
  const auto keys = updater::loadTrustedKeys(install.string()).value();
  ASSERT_EQ(keys.usable.size(), 1u);
  EXPECT_EQ(keys.usable[0].file, "a.pem");
  EXPECT_EQ(keys.unusable, std::vector<std::string>{"b.pem"});

  fs::remove_all(install / ".update-keys");
  writeText(install / ".update-keys", "a file where the folder should be");
  // Something other than a folder in that place is an error, unlike a missing folder, so it cannot
  // pass for an installation without keys.
  EXPECT_FALSE(updater::loadTrustedKeys(install.string()));
}

TEST_F(Signed, NextKeysAreReadFromThePackageAndAddedOnce) {
  const std::string next = stranger_.publicPem();
  const std::string crlf = withCrlf(next);
  const fs::path zip = dir_ / "next.zip";
  // The same key twice, once with Windows and once with Unix line ends, after a comment line.
  testsupport::writeZip(zip.string(), {testsupport::zipFile("update-manifest.json", "{}"),
                                       testsupport::zipFile("update-next-keys.pem",
                                                            "comment\n" + crlf + "\n" + next)});
  const auto blocks = updater::readNextKeys(zip.string()).value();
  ASSERT_EQ(blocks.size(), 2u);
  // Equal blocks show that line ends are normalised to "\n" and the comment is dropped; without
  // that, one key could be stored twice.
  EXPECT_EQ(blocks[0], blocks[1]);
  EXPECT_EQ(blocks[0], next);

  const fs::path install = dir_ / "install";
  // The last argument holds the keys already trusted. It is empty here, so the key is new, and the
  // result is the name of the file written.
  const auto added = updater::addTrustedKey(install.string(), blocks[0], {});
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->starts_with("key-")) << *added;
  EXPECT_EQ(fileText(install / ".update-keys" / *added), next);
  // Loaded again, because the next call finds duplicates through the list it is given.
  const auto keys = updater::loadTrustedKeys(install.string()).value();
  // An empty name is a success that added nothing, because the key is already trusted; an error is
  // kept for text that is no key.
  EXPECT_EQ(updater::addTrustedKey(install.string(), blocks[1], keys).value(), "");
  EXPECT_FALSE(updater::addTrustedKey(install.string(), "junk", keys));

  // Writes a package without the next-keys entry at the same path. Announcing no keys is normal
  // and gives an empty list.
  testsupport::writeZip(zip.string(), {testsupport::zipFile("update-manifest.json", "{}")});
  EXPECT_TRUE(updater::readNextKeys(zip.string()).value().empty());
}

}  // namespace
}  // namespace signing_test
