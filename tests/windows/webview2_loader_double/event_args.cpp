/*
 * Undoes the escapes of a JSON string literal, so that TryGetWebMessageAsString can tell a string
 * message from any other JSON value.
 */
#include "event_args.h"

namespace webview2_double {

// The text of a JSON string literal, escapes undone; false for any other JSON value.
bool WebMessageArgs::jsonStringValue(const std::wstring& json, std::wstring& text) {
  if (json.size() < 2 || json.front() != L'"' || json.back() != L'"') return false;
  text.clear();
  for (size_t i = 1; i + 1 < json.size(); ++i) {
    wchar_t c = json[i];
    if (c == L'"') return false;
    if (c != L'\\') {
      text += c;
      continue;
    }
    // Something must stand between the backslash and the closing quote: for the three characters
    // "\" i becomes 2, and 2 + 1 >= 3 rejects the text.
    if (++i + 1 >= json.size()) return false;
    switch (json[i]) {
      case L'b':
        c = L'\b';
        break;
      case L'f':
        c = L'\f';
        break;
      case L'n':
        c = L'\n';
        break;
      case L'r':
        c = L'\r';
        break;
      case L't':
        c = L'\t';
        break;
      case L'u':
        if (i + 5 >= json.size()) return false;
        // One escape gives one UTF-16 unit, so a surrogate pair is rebuilt by appending its two
        // halves in turn.
        c = static_cast<wchar_t>(std::stoul(json.substr(i + 1, 4), nullptr, 16));
        i += 4;
        break;
      default:
        c = json[i];
    }
    text += c;
  }
  return true;
}

}  // namespace webview2_double
