#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

// An open file, closed when dropped. Errors name the path and keep the system code.
class File {
 public:
  File() = default;
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  base::Result<void> writeAll(std::string_view bytes);
  // Reads up to size bytes; 0 at the end of the file.
  base::Result<size_t> read(char* buffer, size_t size);
  // Writes the rest of source's content here, inside the kernel where the file system allows
  // (no copy through this process's memory).
  base::Result<void> writeRestOf(File& source);
  // Flushes the content to stable storage.
  base::Result<void> sync();
  // Makes bytes the whole content, written from the start.
  base::Result<void> replaceContent(std::string_view bytes);
  // Cuts the content back to its first size bytes; the next write goes right after them.
  base::Result<void> truncateTo(uint64_t size);
  // Removes the file and closes it, so that a lock taken with openLocked passes to nobody before
  // the name is gone (or, where the name cannot go while another opening holds it, stays with
  // that opening's file). Closes in every case; answers the removal's error.
  base::Result<void> removeAndClose();
  // Closes the file; a second close does nothing.
  base::Result<void> close();

 private:
  int fd_ = -1;
  std::string path_;
};

enum class OpenMode {
  read,             // existing file, read-only
  createExclusive,  // new file, write-only; fails when something exists at the path
  append,           // write-only at the end, created when missing
  truncate,         // write-only from the start, created when missing, emptied when present
};

// Opens the file; mode gives the permission bits of a file that gets created.
base::Result<File> openFile(const std::string& path, OpenMode how, unsigned mode = 0644);

// Opens the file for reading and writing (created with mode when missing, its content kept) and
// locks it: no other opening, in this process or another, gets its lock until this one is closed
// or its process ends, however it ends. Fails with isLockHeld while another opening holds it.
// The lock is never won on a file that its holder removed meanwhile, and started programs never
// inherit it. Others may still read and write the content.
base::Result<File> openLocked(const std::string& path, unsigned mode = 0644);
// True when the error means that another opening holds the file's lock.
bool isLockHeld(const base::Error& error);

// Creates a new folder named prefix + random text inside parent, answers its path.
base::Result<std::string> makeUniqueDirectory(const std::string& parent, const std::string& prefix);

// Like makeUniqueDirectory, but a folder only this user may enter: mode 0700 here; on Windows an
// access list of its own naming this user alone, rather than what the parent passes down.
base::Result<std::string> makePrivateDirectory(const std::string& parent,
                                               const std::string& prefix);

// The bytes this user may still write on the file system that holds the path.
base::Result<uint64_t> freeSpace(const std::string& path);

// Removes one file (or empty folder); the error keeps the code, so "did not exist" is visible.
base::Result<void> removePath(const std::string& path);
// Creates one new folder with the mode; fails (isAlreadyExists) when anything is at the path.
base::Result<void> createDirectory(const std::string& path, unsigned mode);
// Creates a symbolic link at path holding target.
base::Result<void> createSymlink(const std::string& target, const std::string& path);
// Removes the item and everything below it, one entry at a time, links not followed; nothing at
// the path is no error.
base::Result<void> removeTree(const std::string& path);
// The same for a tree this program made, which it may have copied read-only: its folders are
// given back to their owner first.
base::Result<void> removeOwnedTree(const std::string& path);
// Lets the item and everything below it be deleted by their owner, links not followed: Windows
// refuses to delete what carries its read-only attribute, which this clears; elsewhere a file's
// own mode never stops its removal, so nothing changes there. Best effort.
void makeTreeDeletable(const std::string& path);
// True when the error means the path does not exist.
bool isNotFound(const base::Error& error);
// True when the error means something already exists at the path (an exclusive create).
bool isAlreadyExists(const base::Error& error);

// The names of a folder's entries ("." and ".." left out), in no particular order. Cheaper than
// walking the folder with paths when it holds thousands of entries.
base::Result<std::vector<std::string>> listNames(const std::string& dir);

// When the file's content last changed.
base::Result<std::chrono::system_clock::time_point> modificationTime(const std::string& path);

}  // namespace platform
