/*
 * Lower-casing works one code point at a time: decode reads it from UTF-8, lowerCodePoint maps it
 * with the platform's case table, and encode appends it to the output. Comparison lowers both
 * texts and compares the resulting bytes.
 */
#include "base/text_case.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#include <wctype.h>
#endif

#include <cstdint>

namespace base {
namespace {

#ifdef _WIN32
// The system's invariant case table (the one its file names fold with).
char32_t lowerCodePoint(char32_t c) {
  wchar_t units[2];
  int n = 1;
  if (c >= 0x10000) {
    // Code points above U+FFFF need two UTF-16 units: U+10400 becomes D801 DC00, its lower-case
    // form D801 DC28 comes back, and the return expression joins that into U+10428.
    units[0] = wchar_t(0xD800 + ((c - 0x10000) >> 10));
    units[1] = wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    n = 2;
  } else {
    units[0] = wchar_t(c);
  }
  wchar_t lower[2];
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, units, n, lower, 2, nullptr, nullptr,
                      0) != n) {
    // If the mapping fails or yields a different number of units, the character is kept as it was.
    return c;
  }
  if (n == 1) return char32_t(lower[0]);
  return 0x10000 + ((char32_t(lower[0]) - 0xD800) << 10) + (char32_t(lower[1]) - 0xDC00);
}
#else
// glibc's C.UTF-8 locale carries the full Unicode case table; the default C locale maps ASCII.
locale_t caseLocale() {
  // The locale is created once, on first use, and kept for the rest of the process, so callers
  // must not free it.
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", locale_t(0));
  }();
  return locale;
}

char32_t lowerCodePoint(char32_t c) {
  return char32_t(towlower_l(wint_t(c), caseLocale()));
}
#endif

// Decodes one UTF-8 sequence at text[i]; answers its length, 0 when invalid.
size_t decode(std::string_view text, size_t i, char32_t& out) {
  const auto b = [&](size_t k) { return uint8_t(text[i + k]); };
  const uint8_t lead = b(0);
  size_t len = 0;
  if (lead < 0x80) {
    out = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2;
    out = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
    out = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4;
    out = lead & 0x07;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 84 starts as 3 and becomes 3 << 6 | 4 = 0xC4.
    out = (out << 6) | (b(k) & 0x3F);
  }
  return len;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string lowerUnicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t len = decode(text, i, c);
    if (len == 0) {
      // Copying one byte and retrying at the next lets decoding pick up again at the first valid
      // sequence.
      out += text[i++];
      continue;
    }
    // The lower-case form may take a different number of bytes, so the input advances by the
    // decoded length, not by what was written.
    encode(lowerCodePoint(c), out);
    i += len;
  }
  return out;
}

bool equalFoldUnicode(std::string_view a, std::string_view b) {
  return lowerUnicode(a) == lowerUnicode(b);
}

}  // namespace base
