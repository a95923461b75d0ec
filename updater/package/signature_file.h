#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace updater {

// The detached signature of a package lies beside it under the package's name plus ".sig".
std::string signaturePathFor(const std::string& packagePath);

enum class SignatureFileFault { missing, unreadable };

struct SignatureFileError {
  SignatureFileFault fault;
  std::string detail;  // what was wrong with it, for the log
};

// The DER bytes of an ECDSA signature (SEQUENCE of two INTEGERs) when the text is exactly that.
bool isDerEcdsaSignature(std::string_view der);

// Reads "<package>.sig": Base64 text (line ends allowed) of a DER ECDSA signature. Answers the
// DER bytes; missing when there is no such file, unreadable for anything else wrong with it.
std::expected<std::string, SignatureFileError> readPackageSignature(const std::string& packagePath);

}  // namespace updater
