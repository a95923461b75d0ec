/*
 * Loads the P-256 keys an installation trusts and adds new ones to them. Loading walks the key
 * folder, passes its files through readKeyFile and sorts them into usable and unusable. A
 * package's next keys take another path: the zip entry is read under a size cap and cut into PEM
 * blocks, and addTrustedKey checks a key against an already loaded TrustedKeys before writing a
 * file for it.
 */
#include "updater/package/trusted_keys.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/utf8_path.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "updater/coordination/atomic_file.h"
#include "updater/launcher/sha256.h"
#include "updater/package/zip_reader.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
// A handful of PEM keys is a few hundred bytes; a larger file is not a key list.
constexpr size_t kMaxKeyFileSize = 64 * 1024;

// The first match wins. An entry whose details can't be read is skipped rather than ending the
// search, and one leading "./" is dropped before comparing.
std::optional<size_t> findNextKeysEntry(const ZipReader& zip) {
  for (size_t i = 0; i < zip.entryCount(); ++i) {
    auto entry = zip.entry(i);
    if (!entry) continue;
    std::string_view name = entry->name;
    if (name.starts_with("./")) name.remove_prefix(2);
    if (name == kNextKeysName && !entry->isDirectory) return i;
  }
  return std::nullopt;
}

base::Result<std::string> readEntryCapped(const ZipReader& zip, size_t index) {
  auto reader = zip.openEntry(index);
  if (!reader) return std::unexpected(reader.error());
  std::string content;
  char buffer[4096];
  for (;;) {
    auto n = reader->read(buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return content;
    content.append(buffer, *n);
    // Counts the bytes actually decompressed, so no size recorded in the archive is relied on;
    // content passes the cap by at most one buffer before this stops it.
    if (content.size() > kMaxKeyFileSize) return base::fail("too large for a key file");
  }
}

}  // namespace

base::Result<P256PublicKey> readKeyFile(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return std::unexpected(file.error());
  const auto size = file->size();
  if (!size) return std::unexpected(size.error());
  // Checked before the buffer is allocated, so a huge file can't cause a huge allocation and the
  // cast to size_t loses nothing.
  if (*size > kMaxKeyFileSize) return base::fail(path + ": too large for a key file");
  std::string content(size_t(*size), '\0');
  if (auto read = file->readExactAt(0, content.data(), content.size()); !read) {
    return std::unexpected(read.error());
  }
  return readP256PublicKey(content);
}

base::Result<TrustedKeys> loadTrustedKeys(const std::string& installDir) {
  // Read in the system's own form: a folder that is misnamed here would look absent, and an
  // installation without keys installs anything.
  return loadKeysFolder(base::pathToUtf8(base::utf8ToPath(installDir) / kTrustedKeysFolder));
}

base::Result<TrustedKeys> loadKeysFolder(const std::string& folderPath) {
  const fs::path folder = base::utf8ToPath(folderPath);
  TrustedKeys keys;
  std::error_code ec;
  // A missing folder reports not_found (with an error code set here): no keys, not a failure.
  if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) return keys;
  // symlink_status does not follow links, so a dangling link in the folder's place gets this far
  // and fails in the iterator instead of passing for a missing folder.
  ec.clear();
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = base::pathToUtf8(it->path().filename());
    if (name.starts_with(".")) continue;
    std::error_code typeError;
    // Anything but a folder counts, so a broken link is reported rather than passed over.
    if (!it->is_directory(typeError)) files.push_back(it->path());
  }
  // An error part way through also ends the loop, so a partly listed folder is reported as a
  // failure and not as a shorter key list.
  if (ec) return std::unexpected(base::pathError("read", base::pathToUtf8(folder), ec.value()));
  // Directory iteration has no set order; sorting keeps the result the same from run to run.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string name = base::pathToUtf8(file.filename());
    if (auto key = readKeyFile(base::pathToUtf8(file))) {
      keys.usable.push_back({name, *key});
    } else {
      // Kept by name rather than dropped: when no file parses, TrustedKeys::empty() is still
      // false, so the folder doesn't look like one without keys.
      keys.unusable.push_back(name);
    }
  }
  return keys;
}

// Carriage returns are removed and one newline is added, so a key listed with CRLF or LF line ends
// yields the same text and thus the same hash-based name in addTrustedKey. A BEGIN line with no
// END line after it stops the scan; the blocks found before it are kept.
std::vector<std::string> pemPublicKeyBlocks(std::string_view text) {
  std::vector<std::string> blocks;
  for (size_t begin = text.find(kBegin); begin != std::string_view::npos;
       begin = text.find(kBegin, begin)) {
    const size_t end = text.find(kEnd, begin);
    if (end == std::string_view::npos) break;
    std::string block(text.substr(begin, end + kEnd.size() - begin));
    std::erase(block, '\r');
    blocks.push_back(block + "\n");
    begin = end + kEnd.size();
  }
  return blocks;
}

base::Result<std::vector<std::string>> readNextKeys(const ZipFile& package) {
  auto zip = ZipReader::open(package);
  if (!zip) return std::unexpected(zip.error());
  const auto index = findNextKeysEntry(*zip);
  if (!index) return std::vector<std::string>{};
  auto text = readEntryCapped(*zip, *index);
  if (!text) return base::failWrap(std::string(kNextKeysName) + ": ", text.error());
  return pemPublicKeyBlocks(*text);
}

base::Result<std::string> addTrustedKey(const std::string& installDir, const std::string& pem,
                                        const TrustedKeys& current) {
  const auto key = readP256PublicKey(pem);
  if (!key) return std::unexpected(key.error());
  const bool known = std::any_of(current.usable.begin(), current.usable.end(),
                                 [&](const TrustedKey& trusted) { return trusted.key == *key; });
  if (known) return std::string();
  const std::string folder = base::joinUtf8Path(installDir, kTrustedKeysFolder);
  if (auto made = platform::makeDirectories(folder, 0755); !made) {
    return std::unexpected(made.error());
  }
  // Named after the key itself, so a key listed by several packages lands once.
  const std::string name = "key-" + sha256Hex(pem).substr(0, 16) + ".pem";
  if (auto written = WriteFileAtomic(base::joinUtf8Path(folder, name), pem, 0644); !written) {
    return std::unexpected(written.error());
  }
  return name;
}

}  // namespace updater
