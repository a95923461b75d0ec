#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

// File handles for the Windows backend. Files are opened with read, write and delete sharing so
// that our own readers and writers never stand in each other's way; only another program that
// opens without sharing makes them wait.
namespace platform::win {

base::Result<HANDLE> openHandle(const std::string& path, DWORD access, DWORD disposition,
                                DWORD flags = FILE_ATTRIBUTE_NORMAL);
// Writes every byte; the error names the path.
base::Result<void> writeAllTo(HANDLE h, std::string_view bytes, const std::string& path);
// Flushes the content to stable storage.
base::Result<void> flushHandle(HANDLE h, const std::string& path);
// Flushes an existing file's content, or a folder's entries, to stable storage (whoever wrote
// them). File systems that keep folders on their own answer success for a folder.
base::Result<void> flushPath(const std::string& path);
// Sets or clears the read-only attribute from the owner's write bit of a Unix mode.
base::Result<void> applyMode(const std::string& path, unsigned mode);

}  // namespace platform::win
