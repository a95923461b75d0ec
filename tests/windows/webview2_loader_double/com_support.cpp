/*
 * Carries the live-object counter and the string conversions between the interfaces' UTF-16 and
 * UTF-8, each conversion measuring first and then filling a buffer of that size.
 */
#include "com_support.h"

namespace webview2_double {

std::atomic<long>& liveObjects() {
  static std::atomic<long> count{0};
  return count;
}

HRESULT coString(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  // One extra unit copies the terminator too: "ab" takes 3 units, 6 bytes.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  ::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

std::string toUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  // Given an explicit length, the call counts no terminator, so the size fits the string exactly;
  // a zero length would fail, hence the early return.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring fromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(size, L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

}  // namespace webview2_double
