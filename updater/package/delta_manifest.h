#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The part of "update-manifest.json" that makes a package a delta: the base version it applies
// to and, for every entry of the new release, where its bytes come from. The manifest's other
// fields are the new release's own.
namespace updater {

enum class DeltaSource {
  unchanged,  // the base file's bytes as they are
  patch,      // a Zstandard patch against the base file
  whole,      // the bytes themselves
  folder,     // a folder entry
};

struct DeltaFile {
  std::string path;  // the entry's name in the full package, exactly as it stores it
  DeltaSource source = DeltaSource::whole;
  uint64_t size = 0;
  std::string sha256;      // lower-case hex of the rebuilt file's bytes
  std::string basePath;    // unchanged and patch: the base file, resolved (default: path)
  std::string baseSha256;  // unchanged and patch: what the base file must hold
  unsigned unixMode = 0;   // the full package's stored Unix mode (type and permissions); 0: none
};

struct DeltaManifest {
  std::string from;  // "delta_from"
  std::vector<DeltaFile> files;
  std::vector<std::string> removed;  // base files the new release no longer has (for people)
};

inline constexpr const char* kDeltaFromKey = "delta_from";
inline constexpr const char* kDeltaFilesKey = "delta_files";
inline constexpr const char* kDeltaRemovedKey = "delta_removed";

// The delta part of manifest JSON; nothing when it names no base version (a full package).
// Every field is checked: a hash that is not 64 hex digits, a size or mode out of range, a base
// name outside the installation or an unknown source fails the decode.
base::Result<std::optional<DeltaManifest>> decodeDeltaManifest(std::string_view json);

// Where the delta zip holds a file's patch or bytes: "delta/<index>.zst" or "delta/<index>".
std::string deltaEntryName(size_t index, DeltaSource source);

std::string_view deltaSourceName(DeltaSource source);

}  // namespace updater
