/*
 * Conversions between text and paths go through char8_t strings, which std::filesystem defines as
 * UTF-8 whatever the narrow system encoding is. Text the system refuses to convert is repaired
 * byte by byte and tried once more.
 */
#include "base/utf8_path.h"

#include <system_error>

namespace base {
namespace {

namespace fs = std::filesystem;

std::u8string_view asU8(std::string_view text) {
  // This is a view of the same bytes, not a copy, so the text must outlive it.
  return {reinterpret_cast<const char8_t*>(text.data()), text.size()};
}

std::string fromU8(const std::u8string& text) {
  return {text.begin(), text.end()};
}

// Length of the valid UTF-8 sequence at text[i], or 0 when there is none.
size_t utf8SequenceAt(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  // Continuation bytes and the leads C0 and C1, which could only start overlong forms, get length
  // 0.
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  const unsigned char second = byte(i + 1);
  if (lead == 0xE0 && second < 0xA0) return 0;   // overlong
  if (lead == 0xED && second >= 0xA0) return 0;  // surrogate
  if (lead == 0xF0 && second < 0x90) return 0;   // overlong
  if (lead == 0xF4 && second >= 0x90) return 0;  // beyond U+10FFFF
  return length;
}

std::string replaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8SequenceAt(text, i);
    if (length == 0) {
      // One '?' stands for each bad byte, so a broken three-byte sequence can give up to three.
      out.push_back('?');
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace

fs::path utf8ToPath(std::string_view utf8) {
  try {
    return fs::path(asU8(utf8));
  } catch (const std::system_error&) {  // only where paths are not bytes, as on Windows
    return fs::path(asU8(replaceInvalidUtf8(utf8)));
  }
}

std::string pathToUtf8(const fs::path& path) {
  return fromU8(path.u8string());
}

std::string joinUtf8Path(std::string_view dir, std::string_view name) {
  // The path operator decides the result: an absolute name replaces dir instead of being appended
  // to it.
  return pathToUtf8(utf8ToPath(dir) / utf8ToPath(name));
}

std::string pathToGenericUtf8(const fs::path& path) {
  return fromU8(path.generic_u8string());
}

}  // namespace base
