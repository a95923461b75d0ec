#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

// Preserve lists of the in-place update: paths of the installation that an update neither
// overwrites nor rolls back (databases, device tools, user data).
namespace updater::inplace {

// The comparison key of a manifest path: trimmed, "\" as "/", no leading or trailing "/",
// lower-cased. "Tools\", "/tools/" and "TOOLS" share the key "tools".
std::string manifestPathKey(std::string_view path);

// The preserve set, the one extraction uses (updater::normalizePreserve): names resolved, and
// compared as the file system compares them.
std::set<std::string> normalizePreserve(const std::vector<std::string>& preserve);

// Whether a relative path ("\" or "/" separated) is a set member or lies under a member folder.
bool isPreservedPath(std::string_view relativePath, const std::set<std::string>& preserveSet);

// Whether a preserved path lies strictly inside the folder at relativePath, which is itself not
// preserved: such a folder may only be cleaned around what it holds.
bool holdsPreservedPath(std::string_view relativePath, const std::set<std::string>& preserveSet);

// The entries whose key differs from the key of every entry to drop, in their order.
std::vector<std::string> preserveAfterStop(const std::vector<std::string>& preserve,
                                           const std::vector<std::string>& drop);

// The list with each entry to add appended as written, unless its key is empty or present.
std::vector<std::string> ensurePreservePaths(const std::vector<std::string>& preserve,
                                             const std::vector<std::string>& add);

// The preserve list an in-place update of a package with this executable uses: the manifest's
// list, with the device tools of zembrick.exe narrowed to tools/adb/ and data/adb/, and the
// database folder of the managed executables always kept, and the trusted keys folder always.
std::vector<std::string> updatePreserveList(const std::string& manifestExe,
                                            const std::vector<std::string>& manifestPreserve);

// The last component of a "/" or "\" separated path.
std::string baseName(std::string_view path);

}  // namespace updater::inplace
