#include "platform/path_identity.h"

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <aclapi.h>

#include <filesystem>
#include <memory>

#include "base/text_case.h"
#include "base/utf8_path.h"
#include "platform/windows/win_text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The path the system reaches an existing item by, links followed, without the "\\?\" it puts
// before it.
std::optional<fs::path> finalPath(const fs::path& path) {
  win::UniqueHandle item(
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!item.valid()) return std::nullopt;
  std::wstring buffer(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(item.get(), buffer.data(), DWORD(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  buffer.resize(n);
  if (buffer.starts_with(L"\\\\?\\UNC\\")) return fs::path(L"\\\\" + buffer.substr(8));
  if (buffer.starts_with(L"\\\\?\\")) return fs::path(buffer.substr(4));
  return fs::path(buffer);
}

std::wstring withoutLongPrefix(std::wstring text) {
  if (text.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + text.substr(8);
  if (text.starts_with(L"\\\\?\\")) return text.substr(4);
  return text;
}

// The deepest existing part of the path resolved, the rest kept as written.
fs::path resolvedAsFarAsItExists(const fs::path& clean) {
  fs::path existing = clean;
  fs::path rest;
  for (;;) {
    if (auto resolved = finalPath(existing)) return rest.empty() ? *resolved : *resolved / rest;
    if (!existing.has_relative_path()) return clean;
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
}

struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};

// What the process's token says about it (its user, or the owner it gives what it creates), in
// a buffer the caller keeps.
std::unique_ptr<BYTE[]> tokenInformation(TOKEN_INFORMATION_CLASS what) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  win::UniqueHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, what, nullptr, 0, &size);
  if (size == 0) return nullptr;
  auto buffer = std::make_unique<BYTE[]>(size);
  if (!::GetTokenInformation(token, what, buffer.get(), size, &size)) return nullptr;
  return buffer;
}

// An elevated process gives what it creates to the administrators rather than to its user.
bool isOwnSid(PSID sid) {
  const auto user = tokenInformation(TokenUser);
  if (user && ::EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid)) return true;
  const auto owner = tokenInformation(TokenOwner);
  return owner && ::EqualSid(sid, reinterpret_cast<TOKEN_OWNER*>(owner.get())->Owner);
}

}  // namespace

std::optional<std::string> pathIdentity(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(base::utf8ToPath(path), ec);
  if (ec) return std::nullopt;
  fs::path clean = fs::path(withoutLongPrefix(absolute.wstring())).lexically_normal();
  clean.make_preferred();
  fs::path resolved = resolvedAsFarAsItExists(clean).lexically_normal();
  if (!resolved.has_filename() && resolved != resolved.root_path()) {
    resolved = resolved.parent_path();  // "C:\App\" is "C:\App"
  }
  return base::lowerUnicode(base::pathToUtf8(resolved));
}

bool isOwnFolder(const std::string& path) {
  const auto widePath = win::wide(path);
  if (!widePath) return false;
  const DWORD attributes = ::GetFileAttributesW(widePath->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(widePath->c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  std::unique_ptr<void, LocalFreer> freeDescriptor(descriptor);
  return owner && isOwnSid(owner);
}

}  // namespace platform
