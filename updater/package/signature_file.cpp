#include "updater/package/signature_file.h"

#include <cstdint>

#include "base/base64.h"
#include "base/trim.h"
#include "platform/file_io.h"
#include "platform/fs_ops.h"
#include "updater/package/ecdsa_signature.h"

namespace updater {
namespace {

// A P-256 signature is at most 96 Base64 characters; ten times that leaves room for line ends
// and blanks, and nothing larger is read.
constexpr uint64_t kMaxSignatureFileSize = 1024;

std::unexpected<SignatureFileError> unreadable(std::string detail) {
  return std::unexpected(SignatureFileError{SignatureFileFault::unreadable, std::move(detail)});
}

}  // namespace

std::string signaturePathFor(const std::string& packagePath) {
  return packagePath + ".sig";
}

bool isDerEcdsaSignature(std::string_view der) {
  return readDerEcdsaSignature(der).has_value();
}

std::expected<std::string, SignatureFileError> parsePackageSignature(std::string_view text) {
  const std::string_view trimmed = base::trimBlanks(text);
  if (trimmed.empty()) return unreadable("empty");
  auto der = base::decodeBase64(trimmed);
  if (!der) return unreadable(der.error().text());
  if (!isDerEcdsaSignature(*der)) return unreadable("not a DER ECDSA P-256 signature");
  return std::move(*der);
}

std::expected<std::string, SignatureFileError> readPackageSignature(
    const std::string& packagePath) {
  const std::string path = signaturePathFor(packagePath);
  auto file = platform::InputFile::open(path);
  if (!file) {
    if (platform::isNotFound(file.error())) {
      return std::unexpected(SignatureFileError{SignatureFileFault::missing, path});
    }
    return unreadable(file.error().text());
  }
  const auto size = file->size();
  if (!size) return unreadable(size.error().text());
  if (*size > kMaxSignatureFileSize) return unreadable(path + ": too large for a signature");
  // Exactly the size seen: a file that grows meanwhile is not read further.
  std::string text(size_t(*size), '\0');
  if (auto read = file->readExactAt(0, text.data(), text.size()); !read) {
    return unreadable(read.error().text());
  }
  auto der = parsePackageSignature(text);
  if (!der) return unreadable(path + ": " + der.error().detail);
  return der;
}

}  // namespace updater
