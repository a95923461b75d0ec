/*
 * Keeps the record of current, previous and pending releases as numbered snapshot files under
 * ".updates". Saving validates the state, picks a free higher number and writes a JSON envelope of
 * payload and SHA-256 digest. Reading goes from the newest name downwards and returns the first
 * snapshot whose digest, fields and rules all hold, so a damaged newest file falls back to an
 * older one. Trials are tracked apart from this, by marker files inside the release directory.
 */
#include "updater/launcher/release_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "base/json.h"
#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "updater/coordination/atomic_file.h"
#include "updater/launcher/raw_json.h"
#include "updater/launcher/sha256.h"
#include "updater/package/manifest.h"

namespace updater {
namespace fs = std::filesystem;
namespace {

// The trailing slash matters: the folder itself, or a sibling such as ".updates/releases2/x", does
// not pass as a release.
constexpr std::string_view kReleasesPrefix = ".updates/releases/";

// Lexical clean with either separator, answered with slashes.
std::string cleanSlashPath(std::string path) {
  // Works on any platform without asking the file system. ".updates\releases\v2\..\v3" becomes
  // ".updates/releases/v3", and an empty path becomes ".". A leading slash is lost here, so
  // callers must test for an absolute path beforehand.
  std::replace(path.begin(), path.end(), '\\', '/');
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      // A ".." removes the part before it, but is kept when nothing is left to remove: "a/../../b"
      // gives "../b", which the prefix test then refuses.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out.empty() ? "." : out;
}

// Tests both the slash and the drive form on every platform, since the same state file rules apply
// everywhere. "C:x" counts as absolute too.
bool isAbsolutePath(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

bool validReleaseRef(const releaseRef& ref) {
  // The raw Dir is tested here because cleaning would turn "/.updates/releases/v1" into an
  // acceptable relative path.
  if (isAbsolutePath(ref.Dir) || ref.Version.empty()) return false;
  const std::string clean = cleanSlashPath(ref.Dir);
  // The search for ".." is by text, not by part, so a folder called "v1..2" is refused as well.
  return clean.size() > kReleasesPrefix.size() && clean.starts_with(kReleasesPrefix) &&
         clean.find("..") == std::string::npos;
}

base::OrderedJson encodeRef(const releaseRef& ref) {
  base::OrderedJson j;
  j["dir"] = ref.Dir;
  j["version"] = ref.Version;
  if (ref.Legacy) j["legacy"] = true;
  return j;
}

// Checks types only; whether the directory and version are acceptable is left to
// validateReleaseState.
base::Result<releaseRef> decodeRef(const base::Json& value) {
  auto reader = base::JsonFieldReader::of(value);
  if (!reader) return std::unexpected(reader.error());
  releaseRef ref;
  if (auto r = reader->text("dir", ref.Dir); !r) return std::unexpected(r.error());
  if (auto r = reader->text("version", ref.Version); !r) return std::unexpected(r.error());
  if (auto r = reader->boolean("legacy", ref.Legacy); !r) return std::unexpected(r.error());
  return ref;
}

base::Result<void> decodeOptionalRef(const base::JsonFieldReader& reader, std::string_view key,
                                     std::optional<releaseRef>& out) {
  const base::Json* v = reader.find(key);
  // A missing key and an explicit null both leave out unset, which matches the encoder leaving
  // absent releases out.
  if (!v || v->is_null()) return {};
  auto ref = decodeRef(*v);
  if (!ref) return std::unexpected(ref.error());
  out = *ref;
  return {};
}

base::Result<uint64_t> decodeSequence(const base::JsonFieldReader& reader) {
  const base::Json* v = reader.find("sequence");
  // A missing or null number reads as 0. Negative numbers, fractions and text are errors.
  if (!v || v->is_null()) return 0;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return uint64_t(v->get<int64_t>());
  return base::fail("cannot decode sequence");
}

// The folder also holds the releases directory and possibly other files, which must not be read as
// snapshots.
bool isSnapshotName(const std::string& name) {
  return name.starts_with("state-") && name.ends_with(".json");
}

std::string statesDir(const std::string& root) {
  return base::joinUtf8Path(root, ".updates");
}

// Creates the folder when missing and flushes its parent, so the folder survives a power cut.
base::Result<void> makeDurableFolder(const std::string& dir) {
  // Asked before creating, because afterwards a new folder can't be told from an old one and only
  // a new one needs its parent flushed.
  const auto exists = platform::pathExists(dir);
  if (!exists) return std::unexpected(exists.error());
  if (auto made = platform::makeDirectories(dir, 0755); !made) return made;
  if (*exists) return {};
  return platform::syncDirectory(base::pathToUtf8(base::utf8ToPath(dir).parent_path()));
}

}  // namespace

// The snapshot in one file, or an error when it is damaged, tampered with or invalid.
base::Result<releaseState> decodeStateSnapshot(std::string_view text) {
  auto envelope = base::parseJson(text);
  if (!envelope || !envelope->is_object()) return base::fail("bad envelope");
  // The digest is taken over the payload's text as it stands in the file. Parsing and encoding it
  // again could change spacing or key order and so the digest.
  auto payload = rawObjectMember(text, "payload");
  std::string checksum;
  auto reader = base::JsonFieldReader::of(*envelope);
  if (!payload || !reader->text("sha256", checksum)) return base::fail("bad envelope");
  if (sha256Hex(*payload) != checksum) return base::fail("checksum mismatch");
  auto state = decodeReleaseState(*payload);
  if (!state) return state;
  // A matching digest shows only that the bytes are unchanged, so the content still has to pass
  // the same rules as on saving.
  if (auto valid = validateReleaseState(*state); !valid) return std::unexpected(valid.error());
  return state;
}

std::string stateFileName(uint64_t sequence) {
  // 20 digits hold the largest 64-bit number, so sorting names as text sorts them by number: 9
  // becomes "state-00000000000000000009.json" and stays below 10.
  return fmt::format("state-{:020d}.json", sequence);
}

std::string releaseDirPath(const std::string& root, const releaseRef& release) {
  std::string dir = release.Dir;
  std::replace(dir.begin(), dir.end(), '\\', '/');
  // With root "/srv/app" and Dir ".updates\releases\v2" this gives
  // "/srv/app/.updates/releases/v2". Dir is not checked here; that is the work of
  // validateReleaseState.
  return base::pathToUtf8((base::utf8ToPath(root) / base::utf8ToPath(dir)).lexically_normal());
}

std::string encodeReleaseState(const releaseState& s) {
  base::OrderedJson j;
  j["sequence"] = s.Sequence;
  j["exe"] = s.Exe;
  j["current"] = encodeRef(s.Current);
  // Absent releases and empty arguments are left out rather than written as null or an empty list.
  if (s.Previous) j["previous"] = encodeRef(*s.Previous);
  if (s.Pending) j["pending"] = encodeRef(*s.Pending);
  j["launcher_installed"] = s.LauncherInstalled;
  j["health_port"] = s.HealthPort;
  j["health_path"] = s.HealthPath;
  if (!s.Args.empty()) j["args"] = s.Args;
  return base::encodeJson(j);
}

base::Result<releaseState> decodeReleaseState(std::string_view json) {
  auto value = base::parseJson(json);
  if (!value) return std::unexpected(value.error());
  auto reader = base::JsonFieldReader::of(*value);
  if (!reader) return std::unexpected(reader.error());
  releaseState s;
  auto sequence = decodeSequence(*reader);
  if (!sequence) return std::unexpected(sequence.error());
  s.Sequence = *sequence;
  if (auto r = reader->text("exe", s.Exe); !r) return std::unexpected(r.error());
  // Without "current" the reference stays empty and decoding still succeeds; validateReleaseState
  // then refuses it for its empty version.
  if (const base::Json* current = reader->find("current"); current && !current->is_null()) {
    auto ref = decodeRef(*current);
    if (!ref) return std::unexpected(ref.error());
    s.Current = *ref;
  }
  if (auto r = decodeOptionalRef(*reader, "previous", s.Previous); !r)
    return std::unexpected(r.error());
  if (auto r = decodeOptionalRef(*reader, "pending", s.Pending); !r)
    return std::unexpected(r.error());
  if (auto r = reader->boolean("launcher_installed", s.LauncherInstalled); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = reader->integer("health_port", s.HealthPort); !r) return std::unexpected(r.error());
  if (auto r = reader->text("health_path", s.HealthPath); !r) return std::unexpected(r.error());
  if (auto r = reader->textList("args", s.Args); !r) return std::unexpected(r.error());
  return s;
}

base::Result<void> validateReleaseState(const releaseState& s) {
  // The name must be a bare file name: "bin/app" fails because its last part is only "app". The
  // backslash has its own test because outside Windows it is an ordinary character that filename()
  // keeps.
  if (s.Exe.empty() || base::pathToUtf8(base::utf8ToPath(s.Exe).filename()) != s.Exe ||
      s.Exe.find('\\') != std::string::npos || !IsIsolatedApplication(s.Exe)) {
    return base::fail("invalid release executable");
  }
  if (!validReleaseRef(s.Current) || (s.Previous && !validReleaseRef(*s.Previous)) ||
      (s.Pending && !validReleaseRef(*s.Pending))) {
    return base::fail("invalid release directory");
  }
  if (s.HealthPort < 1 || s.HealthPort > 65535 || !s.HealthPath.starts_with("/")) {
    return base::fail("invalid release health endpoint");
  }
  return {};
}

base::Result<std::optional<releaseState>> readReleaseState(const std::string& root) {
  const std::string dir = statesDir(root);
  auto listed = platform::listNames(dir);
  if (!listed) return std::optional<releaseState>();  // no state folder: nothing saved yet
  std::vector<std::string>& names = *listed;
  std::erase_if(names, [](const std::string& name) { return !isSnapshotName(name); });
  // Newest first, one at a time: usually only the newest is read, so a heap is enough.
  auto newest = names.end();
  // Names compare as text, so the top of the heap is the highest sequence number; each pop_heap
  // moves it to the end of the shrinking range.
  std::make_heap(names.begin(), newest);
  while (newest != names.begin()) {
    std::pop_heap(names.begin(), newest);
    --newest;
    auto text = platform::readFile(dir + "/" + *newest);
    // A file that can't be read ends the search with an error. Only one that was read and found
    // bad is passed over, so a read error never brings back an older state unnoticed.
    if (!text) return std::unexpected(text.error());
    if (auto state = decodeStateSnapshot(*text)) return std::optional<releaseState>(*state);
  }
  // names still holds every snapshot tried. Empty means nothing was saved yet; otherwise all of
  // them were bad.
  if (names.empty()) return std::optional<releaseState>();
  return base::fail(kStateCorrupt);
}

base::Result<void> saveReleaseState(const std::string& root, releaseState& state) {
  if (auto valid = validateReleaseState(state); !valid) return valid;
  const std::string dir = statesDir(root);
  if (auto made = makeDurableFolder(dir); !made) return made;
  std::string path;
  for (;;) {
    // Skips numbers already taken. If snapshot 5 is damaged and 4 was read, 5 exists, so the new
    // state becomes 6 and sorts above both. The number must be settled before encoding because the
    // payload contains it.
    ++state.Sequence;
    path = base::joinUtf8Path(dir, stateFileName(state.Sequence));
    auto exists = platform::pathExists(path);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) break;
  }
  // The payload goes in verbatim so the digest covers exactly the bytes in the file.
  const std::string payload = encodeReleaseState(state);
  const std::string text =
      "{\"payload\":" + payload + ",\"sha256\":\"" + sha256Hex(payload) + "\"}";
  return WriteFileAtomic(path, text, 0600);
}

base::Result<bool> claimReleaseTrial(const std::string& root, const releaseRef& release) {
  const std::string marker = base::joinUtf8Path(releaseDirPath(root, release), ".trial-started");
  // Exclusive creation makes test and claim one step, so of two callers only one gets true.
  auto created = platform::createFileExclusive(marker, "trial started\n", 0600);
  // A claim lost to a power cut would give the same release a second trial.
  if (created) {
    // When this flush fails the marker is left in place, so a later call that finds it answers
    // false.
    if (auto synced = platform::syncDirectory(releaseDirPath(root, release)); !synced) {
      return std::unexpected(synced.error());
    }
    return true;
  }
  if (platform::isAlreadyExists(created.error())) return false;
  return std::unexpected(created.error());
}

base::Result<void> confirmReleaseTrial(const std::string& root, const releaseRef& release) {
  // Written independently of ".trial-started"; whether a trial was claimed is not checked here.
  const std::string marker = base::joinUtf8Path(releaseDirPath(root, release), ".trial-confirmed");
  return WriteFileAtomic(marker, "confirmed\n", 0600);
}

}  // namespace updater
