// Helpers for in-place update tests: build a file tree, take a snapshot of it (content, mode,
// link text) and compare snapshots.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "base/utf8_path.h"
#include "tests/support/updater_fixtures.h"

namespace inplace_test {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& path, const std::string& content, unsigned mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, fs::perms(mode));
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each item below root: "d 0755", "f 0644 <content>" or "l -> <target>", by relative path.
using Snapshot = std::map<std::string, std::string>;

inline Snapshot snapshot(const fs::path& root,
                         const std::function<bool(const std::string&)>& ignore = {}) {
  Snapshot out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = base::pathToGenericUtf8(it->path().lexically_relative(root));
    if (ignore && ignore(rel)) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    const auto status = it->symlink_status();
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(status.permissions()) & 07777);
    if (fs::is_symlink(status)) {
      out[rel] = "l -> " + base::pathToUtf8(fs::read_symlink(it->path()));
    } else if (fs::is_directory(status)) {
      out[rel] = std::string("d ") + mode;
    } else {
      out[rel] = std::string("f ") + mode + " " + readFile(it->path());
    }
  }
  return out;
}

// Only the entries under prefix (a folder, "/"-terminated).
inline Snapshot subtree(const Snapshot& all, const std::string& prefix) {
  Snapshot out;
  for (const auto& [path, item] : all) {
    if (path.starts_with(prefix)) out[path] = item;
  }
  return out;
}

// Prints what differs, path by path, so a failure names the items.
inline ::testing::AssertionResult sameTree(const Snapshot& expected, const Snapshot& actual) {
  std::ostringstream diff;
  for (const auto& [path, item] : expected) {
    const auto found = actual.find(path);
    if (found == actual.end()) {
      diff << "  missing " << path << "\n";
    } else if (found->second != item) {
      diff << "  changed " << path << " (" << item.substr(0, 8) << " -> "
           << found->second.substr(0, 8) << ")\n";
    }
  }
  for (const auto& [path, item] : actual) {
    if (!expected.contains(path)) diff << "  extra " << path << "\n";
  }
  if (diff.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "trees differ:\n" << diff.str();
}

using testsupport::giveToNobody;
using testsupport::runUnprivileged;

}  // namespace inplace_test
