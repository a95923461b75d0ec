// The encodings of signatures and keys, one table for every platform: the real updater (the
// Windows build under Wine too) accepts exactly the encodings marked so and refuses the rest, and
// the publisher tool's verify says "verified" for exactly the same ones. Signatures and keys are
// made with the openssl command line; the variants re-encode the same numbers and points.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/trim.h"
#include "tests/updater/inplace_install.h"
#include "tests/updater/signing_keys.h"

namespace inplace_test {
namespace {

using signing_test::quotedArg;
using signing_test::shell;

constexpr const char* kVerified = "更新包签名已验证 / Package signature verified";
// The package names another program, so a run that gets past the check stops right after it.
constexpr const char* kAfterTheCheck = "更新包平台不匹配";
constexpr const char* kUnreadableSignature =
    "更新包签名校验失败：签名无法读取 / Package signature check failed: unreadable signature";
constexpr const char* kNoValidKey =
    "更新包签名校验失败：没有有效的受信任公钥 / Package signature check failed: no valid P-256 "
    "trusted key";
constexpr const char* kNoKeyMatches =
    "更新包签名校验失败：没有受信任公钥与签名匹配 / Package signature check failed: no trusted "
    "key matches";

std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= unsigned(static_cast<unsigned char>(bytes[i + 2]));
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  return out;
}

std::string element(char tag, const std::string& content) {
  return std::string(1, tag) + char(content.size()) + content;
}

// r and s as openssl wrote them: the contents of the two INTEGERs.
struct Numbers {
  std::string r, s;
  std::string der() const { return element(0x30, element(0x02, r) + element(0x02, s)); }
};

Numbers numbersOf(const std::string& der) {
  const size_t rLength = static_cast<unsigned char>(der[3]);
  const size_t sAt = 4 + rLength;
  return {der.substr(4, rLength), der.substr(sAt + 2, static_cast<unsigned char>(der[sAt + 1]))};
}

struct Case {
  std::string name;
  std::string signature;  // the .sig file's content
  std::string key;        // the trusted key file's content
  bool accepted;
  const char* refusal = nullptr;  // the reason's beginning when refused
};

// One installation, one publisher, one package: each case puts its signature and key in place,
// runs the publisher tool's verify (Linux) and the real updater, and compares both with the
// expectation.
class Encodings : public ::testing::Test {
 protected:
  void SetUp() override {
    publisher_ = signing_test::makePublisher(keys_, "publisher");
    install_.writePackage(install_.packageEntries({}, {{"exe", "other.exe"}}));
    publisher_.sign(install_.zipPath());
    fs::copy_file(base::utf8ToPath(install_.zipPath()), keys_ / "package.zip");
    sigText_ = readFile(install_.zipPath() + ".sig");
    der_ = base::decodeBase64(base::trimBlanks(sigText_)).value();
  }

  // The signed bytes again: every run removes the package.
  void writePackage() const {
    // (MinGW's copy_file does not overwrite.)
    fs::remove(base::utf8ToPath(install_.zipPath()));
    fs::copy_file(keys_ / "package.zip", base::utf8ToPath(install_.zipPath()));
  }

  // The public key converted by openssl ec with the given options.
  std::string convertedKey(const std::string& name, const std::string& options) const {
    const fs::path out = keys_ / name;
    EXPECT_TRUE(shell("openssl ec -pubin -in " + quotedArg(publisher_.publicKey.string()) +
                      " -pubout " + options + " -out " + quotedArg(out.string())))
        << options;
    return readFile(out);
  }

  void check(const Case& c) {
    SCOPED_TRACE(c.name);
    writePackage();
    std::ofstream(install_.zipPath() + ".sig", std::ios::binary) << c.signature;
    fs::remove_all(install_.app() / ".update-keys");
    signing_test::trust(install_.app(), c.key, "publisher.key");
    if (!testsupport::runsUnderWine()) {
      const std::string verifier = testing_support::binPath("verify-package");
      EXPECT_EQ(
          shell("SIGN_PACKAGE_VERIFIER=" + quotedArg(verifier) + " " + signing_test::signTool() +
                " verify " + quotedArg(base::pathToUtf8(install_.app() / ".update-keys")) + " " +
                quotedArg(install_.zipPath())),
          c.accepted)
          << "the publisher tool disagrees";
    }
    fs::remove(install_.app() / "logs" / "updater.log");
    ASSERT_EQ(install_.runUpdater(), 2) << install_.log();
    install_.killEverything();
    const std::string reason = install_.result()["reason"];
    if (c.accepted) {
      EXPECT_NE(install_.log().find(kVerified), std::string::npos) << install_.log();
      EXPECT_TRUE(reason.starts_with(kAfterTheCheck)) << reason;
    } else {
      EXPECT_EQ(install_.log().find(kVerified), std::string::npos) << install_.log();
      EXPECT_TRUE(reason.starts_with(c.refusal)) << reason;
    }
  }

  Installation install_;
  fs::path keys_ = install_.root() / "keys";
  signing_test::Publisher publisher_;
  std::string sigText_;
  std::string der_;
};

TEST_F(Encodings, SignaturesAreReadAsStrictDerInBase64) {
  const std::string key = publisher_.publicPem();
  const std::string text = base64(der_);
  const Numbers n = numbersOf(der_);
  std::string wrapped;
  for (size_t at = 0; at < text.size(); at += 64) wrapped += text.substr(at, 64) + "\r\n";
  std::string negative = n.r;
  if (negative[0] == '\0') {
    negative.erase(0, 1);
  } else {
    negative[0] = char(negative[0] | 0x80);
  }
  // s as 32 bytes: openssl writes 33 when its top bit is set and fewer when it is small.
  const std::string s32 =
      n.s.size() >= 32 ? n.s.substr(n.s.size() - 32) : std::string(32 - n.s.size(), '\0') + n.s;
  const std::string body = element(0x02, n.r) + element(0x02, n.s);
  const auto refused = [&](const std::string& name, const std::string& signature) {
    return Case{name, signature, key, false, kUnreadableSignature};
  };
  const std::vector<Case> cases = {
      {"as openssl writes it", sigText_, key, true},
      {"re-encoded from its numbers", base64(n.der()) + "\n", key, true},
      {"Base64 wrapped in CRLF lines", wrapped, key, true},
      {"blanks and empty lines around the Base64", "\n  " + text + " \t\n\n", key, true},
      refused("a space inside the Base64", text.substr(0, 20) + " " + text.substr(20)),
      refused("a tab inside the Base64", text.substr(0, 20) + "\t" + text.substr(20)),
      refused("the DER bytes instead of Base64", der_),
      refused("r with an extra leading zero", base64(Numbers{'\0' + n.r, n.s}.der())),
      refused("s with a superfluous leading byte", base64(Numbers{n.r, '\x01' + s32}.der())),
      refused("a byte after the sequence", base64(n.der() + '\0')),
      refused("the sequence's length in long form",
              base64("\x30\x81" + std::string(1, char(body.size())) + body)),
      refused("a negative r", base64(Numbers{negative, n.s}.der())),
      refused("s of zero", base64(Numbers{n.r, std::string(1, '\0')}.der())),
      refused("three numbers", base64(element(0x30, body + element(0x02, n.s)))),
  };
  for (const Case& c : cases) check(c);
}

TEST_F(Encodings, KeysAreP256InPemOrDerWithEitherPointForm) {
  const std::string uncompressedDer = convertedKey("u.der", "-outform DER");
  const std::string pemWithCrlf = [&] {
    std::string out = "publisher key, 2026\r\n";
    for (const char c : publisher_.publicPem())
      out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  }();
  const auto stranger = signing_test::makePublisher(keys_, "stranger");
  const std::string strangerKey = readFile(stranger.publicKey);
  const auto refused = [&](const std::string& name, const std::string& key) {
    return Case{name, sigText_, key, false, kNoValidKey};
  };
  const std::vector<Case> cases = {
      {"PEM, uncompressed point, as keygen writes it", sigText_, publisher_.publicPem(), true},
      {"PEM, compressed point", sigText_, convertedKey("c.pem", "-conv_form compressed"), true},
      {"DER, uncompressed point", sigText_, uncompressedDer, true},
      {"DER, compressed point", sigText_,
       convertedKey("c.der", "-conv_form compressed -outform DER"), true},
      {"PEM after a comment, with CRLF line ends", sigText_, pemWithCrlf, true},
      {"another publisher's key", sigText_, strangerKey, false, kNoKeyMatches},
      refused("explicit curve parameters", convertedKey("x.pem", "-param_enc explicit")),
      refused("a hybrid point", convertedKey("h.der", "-conv_form hybrid -outform DER")),
      refused("DER with a byte after it", uncompressedDer + '\0'),
      refused("DER cut short", uncompressedDer.substr(0, uncompressedDer.size() - 1)),
  };
  for (const Case& c : cases) check(c);
}

}  // namespace
}  // namespace inplace_test
