#pragma once

#include <windows.h>

#include <string>

namespace platform::win {

// Folder ids spelled out, so that no import library has to supply them.
inline constexpr GUID kRoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
inline constexpr GUID kLocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

// A per-user folder as the session states it in the environment variable (which a parent may
// point elsewhere), else as the shell knows it; empty when neither says.
std::string userFolder(const char* variable, const GUID& folderId);

}  // namespace platform::win
