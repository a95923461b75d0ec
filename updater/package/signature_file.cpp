#include "updater/package/signature_file.h"

#include <cstdint>
#include <filesystem>

#include "base/base64.h"
#include "base/trim.h"
#include "base/utf8_path.h"
#include "platform/files.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// A P-256 signature is about 96 Base64 characters; anything near this bound is not one.
constexpr uintmax_t kMaxSignatureFileSize = 16 * 1024;

std::unexpected<SignatureFileError> unreadable(std::string detail) {
  return std::unexpected(SignatureFileError{SignatureFileFault::unreadable, std::move(detail)});
}

// Reads one DER length in short or one-byte long form at pos; false when malformed.
bool readLength(std::string_view der, size_t& pos, size_t& length) {
  if (pos >= der.size()) return false;
  const auto first = static_cast<unsigned char>(der[pos++]);
  if (first < 0x80) {
    length = first;
    return true;
  }
  if (first != 0x81 || pos >= der.size()) return false;
  length = static_cast<unsigned char>(der[pos++]);
  return length >= 0x80;  // the long form only for what the short form cannot hold
}

// One positive INTEGER of at most 33 bytes (a 256-bit value with its sign byte).
bool readInteger(std::string_view der, size_t& pos) {
  if (pos >= der.size() || der[pos++] != 0x02) return false;
  size_t length = 0;
  if (!readLength(der, pos, length) || length == 0 || length > 33) return false;
  if (length > der.size() - pos) return false;
  if (static_cast<unsigned char>(der[pos]) & 0x80) return false;
  pos += length;
  return true;
}

}  // namespace

std::string signaturePathFor(const std::string& packagePath) {
  return packagePath + ".sig";
}

bool isDerEcdsaSignature(std::string_view der) {
  size_t pos = 0;
  size_t length = 0;
  if (der.empty() || der[pos++] != 0x30 || !readLength(der, pos, length)) return false;
  if (length != der.size() - pos) return false;
  return readInteger(der, pos) && readInteger(der, pos) && pos == der.size();
}

std::expected<std::string, SignatureFileError> readPackageSignature(
    const std::string& packagePath) {
  const std::string path = signaturePathFor(packagePath);
  std::error_code ec;
  const auto status = fs::status(base::utf8ToPath(path), ec);
  if (!fs::exists(status)) {
    return std::unexpected(SignatureFileError{SignatureFileFault::missing, path});
  }
  if (!fs::is_regular_file(status)) return unreadable(path + ": not a file");
  const auto size = fs::file_size(base::utf8ToPath(path), ec);
  if (ec || size > kMaxSignatureFileSize) return unreadable(path + ": too large");
  const auto text = platform::readFile(path);
  if (!text) return unreadable(text.error().text());
  const std::string_view trimmed = base::trimBlanks(*text);
  if (trimmed.empty()) return unreadable(path + ": empty");
  auto der = base::decodeBase64(trimmed);
  if (!der) return unreadable(path + ": " + der.error().text());
  if (!isDerEcdsaSignature(*der)) return unreadable(path + ": not a DER ECDSA signature");
  return *der;
}

}  // namespace updater
