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

// Whether the bytes are a strict DER ECDSA P-256 signature (see readDerEcdsaSignature).
bool isDerEcdsaSignature(std::string_view der);

// A signature file's text: Base64 (line ends allowed inside, blanks only around it) of a strict
// DER ECDSA signature. Answers the DER bytes, or why the text is not that.
std::expected<std::string, SignatureFileError> parsePackageSignature(std::string_view text);

// Reads "<package>.sig", opening it once: missing when there is no such file, unreadable when it
// is no regular file (a pipe or a device is refused without waiting on it), too large to be a
// signature, or anything else is wrong with it.
std::expected<std::string, SignatureFileError> readPackageSignature(const std::string& packagePath);

}  // namespace updater
