// Publisher keys made at test time with the publisher's own tool (tools/sign-package on the
// openssl command line); no private key is ever kept in the tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/host_shell.h"

namespace signing_test {

namespace fs = std::filesystem;

// A path as the build machine's shell names it, quoted for it.
inline std::string quotedArg(const std::string& path) {
  return "'" + testsupport::hostPath(path) + "'";
}

// Runs a shell command quietly; true when it exits 0.
inline bool shell(const std::string& command) {
  return testsupport::runHostShell(command);
}

inline std::string signTool() {
  return quotedArg(std::string(VISTEL_SOURCE_DIR) + "/tools/sign-package");
}

inline std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Publisher {
  fs::path privateKey;
  fs::path publicKey;
  std::string publicPem() const { return fileText(publicKey); }

  // Writes "<package>.sig" beside the package.
  void sign(const std::string& package) const {
    ASSERT_TRUE(
        shell(signTool() + " sign " + quotedArg(privateKey.string()) + " " + quotedArg(package)))
        << "signing " << package;
  }
};

// A fresh key pair named name in dir.
inline Publisher makePublisher(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  Publisher p{dir / (name + "-private.pem"), dir / (name + "-public.pem")};
  EXPECT_TRUE(shell(signTool() + " keygen " + quotedArg(p.privateKey.string()) + " " +
                    quotedArg(p.publicKey.string())))
      << "keygen " << name;
  return p;
}

// A public key of another kind (curve or algorithm), made with openssl directly.
inline std::string otherPublicKey(const fs::path& dir, const std::string& algorithmOptions) {
  fs::create_directories(dir);
  const fs::path key = dir / "other-private.pem";
  const fs::path pub = dir / "other-public.pem";
  EXPECT_TRUE(shell("openssl genpkey " + algorithmOptions + " -out " + quotedArg(key.string()) +
                    " && openssl pkey -in " + quotedArg(key.string()) + " -pubout -out " +
                    quotedArg(pub.string())));
  return fileText(pub);
}

// Puts a key into the installation's trusted keys.
inline void trust(const fs::path& installDir, const std::string& pem,
                  const std::string& file = "publisher.pem") {
  fs::create_directories(installDir / ".update-keys");
  std::ofstream(installDir / ".update-keys" / file, std::ios::binary) << pem;
}

}  // namespace signing_test
