#include "platform/clipboard.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/windows/win_text.h"

namespace platform {
namespace {

// Another program may hold the clipboard open for a moment; it is asked again a few times.
constexpr int kOpenAttempts = 10;
constexpr std::chrono::milliseconds kOpenRetry{20};

base::Result<void> openClipboard() {
  for (int attempt = 1;; ++attempt) {
    if (::OpenClipboard(nullptr)) return {};
    if (attempt == kOpenAttempts) return std::unexpected(win::systemError(::GetLastError()));
    std::this_thread::sleep_for(kOpenRetry);
  }
}

}  // namespace

base::Result<std::string> readClipboardText() {
  if (auto opened = openClipboard(); !opened) {
    return base::failWrap("clipboard cannot be opened: ", opened.error());
  }
  base::Result<std::string> text = base::fail("clipboard holds no text");
  if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* units = static_cast<const wchar_t*>(::GlobalLock(data))) {
      // The text ends at its first zero or at the end of its memory block.
      const size_t limit = ::GlobalSize(data) / sizeof(wchar_t);
      size_t length = 0;
      while (length < limit && units[length] != L'\0') ++length;
      text = win::narrow(std::wstring_view(units, length));
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

}  // namespace platform
