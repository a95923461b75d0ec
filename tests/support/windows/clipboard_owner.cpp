/*
 * Puts text or a picture format on the Windows clipboard for as long as the returned object lives.
 * Each factory settles a format and its bytes; the shared window class copies them in when built
 * and empties the clipboard when destroyed. A failure to open or fill the clipboard is recorded as
 * a test failure rather than thrown, so the caller still gets an object.
 */
#include "tests/support/clipboard_owner.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "platform/windows/win_text.h"
#include "tests/support/polling.h"

namespace testsupport {
namespace {

// Another program may hold the clipboard open for a moment.
bool openClipboard(HWND window) {
  return eventually([&] { return ::OpenClipboard(window) != FALSE; }, std::chrono::seconds(1));
}

// The clipboard needs an owner window to take data; a message-only one stays out of sight.
class WindowOwner : public ClipboardOwner {
 public:
  WindowOwner(UINT format, const void* bytes, size_t size) {
    window_ = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                nullptr);
    if (window_ == nullptr || !openClipboard(window_)) {
      ADD_FAILURE() << "clipboard cannot be opened: " << ::GetLastError();
      return;
    }
    ::EmptyClipboard();
    // SetClipboardData wants movable global memory and owns it once it succeeds, so the block is
    // freed here only when the call fails.
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(::GlobalLock(memory), bytes, size);
    ::GlobalUnlock(memory);
    if (::SetClipboardData(format, memory) == nullptr) {
      ADD_FAILURE() << "clipboard refused the data: " << ::GetLastError();
      ::GlobalFree(memory);
    }
    ::CloseClipboard();
  }
  ~WindowOwner() override {
    if (window_ != nullptr && openClipboard(window_)) {
      ::EmptyClipboard();
      ::CloseClipboard();
    }
    if (window_ != nullptr) ::DestroyWindow(window_);
  }

 private:
  HWND window_ = nullptr;
};

}  // namespace

std::unique_ptr<ClipboardOwner> ClipboardOwner::offerText(const std::string& text) {
  auto units = platform::win::wide(text);
  if (!units) {
    ADD_FAILURE() << "not UTF-8: " << text;
    return nullptr;
  }
  // The size includes the terminating zero that CF_UNICODETEXT needs: "hi" is 3 units, 6 bytes.
  return std::make_unique<WindowOwner>(CF_UNICODETEXT, units->c_str(),
                                       (units->size() + 1) * sizeof(wchar_t));
}

std::unique_ptr<ClipboardOwner> ClipboardOwner::offerPictureOnly() {
  static const char kPng[] = "\x89PNG\r\n\x1a\n";
  const UINT png = ::RegisterClipboardFormatW(L"PNG");
  // Drops the literal's own terminating zero, leaving the 8 signature bytes.
  return std::make_unique<WindowOwner>(png, kPng, sizeof kPng - 1);
}

}  // namespace testsupport
