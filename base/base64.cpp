#include "base/base64.h"

#include <array>
#include <optional>
#include <vector>

namespace base {
namespace {

constexpr std::array<int, 256> kValues = [] {
  std::array<int, 256> v{};
  v.fill(-1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = i;
  return v;
}();

std::unexpected<Error> illegalAt(size_t index) {
  return fail("illegal base64 data at input byte " + std::to_string(index));
}

struct Symbol {
  char c;
  size_t at;  // index in the input as given
};

// Input without line ends and with padding only at its end, in one pass; nullopt for anything
// else, which the symbol-by-symbol decoding below then reports exactly.
std::optional<std::string> decodePlain(std::string_view text) {
  const size_t n = text.size();
  if (n % 4 != 0) return std::nullopt;
  const size_t pad = (n > 0 && text[n - 1] == '=') + (n > 1 && text[n - 2] == '=');
  std::string out(n / 4 * 3 - pad, '\0');
  const auto value = [&](size_t i) { return kValues[static_cast<unsigned char>(text[i])]; };
  size_t at = 0;
  for (size_t q = 0; q < n; q += 4) {
    const bool last = q + 4 == n;
    const int a = value(q), b = value(q + 1);
    const int c = last && pad == 2 ? 0 : value(q + 2);
    const int d = last && pad >= 1 ? 0 : value(q + 3);
    if ((a | b | c | d) < 0) return std::nullopt;
    const unsigned bits = unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6 | unsigned(d);
    out[at++] = char(bits >> 16);
    if (at < out.size()) out[at++] = char((bits >> 8) & 0xFF);
    if (at < out.size()) out[at++] = char(bits & 0xFF);
  }
  return out;
}

Result<std::string> decodeBySymbol(std::string_view text) {
  std::vector<Symbol> symbols;
  symbols.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') symbols.push_back({text[i], i});
  }
  std::string out;
  out.reserve(symbols.size() / 4 * 3);
  for (size_t q = 0; q < symbols.size(); q += 4) {
    if (q + 4 > symbols.size()) return illegalAt(symbols[q].at);
    const bool last = q + 4 == symbols.size();
    unsigned bits = 0;
    int data = 0;  // sextets before any padding
    for (int k = 0; k < 4; ++k) {
      const Symbol& s = symbols[q + k];
      if (s.c == '=') {
        // Padding fills only the last one or two places of the final quantum.
        if (!last || k < 2 || (k == 2 && symbols[q + 3].c != '=')) return illegalAt(s.at);
        continue;
      }
      const int v = kValues[static_cast<unsigned char>(s.c)];
      if (v < 0 || data != k) return illegalAt(s.at);
      bits |= unsigned(v) << (18 - 6 * k);
      ++data;
    }
    out.push_back(char((bits >> 16) & 0xFF));
    if (data >= 3) out.push_back(char((bits >> 8) & 0xFF));
    if (data == 4) out.push_back(char(bits & 0xFF));
  }
  return out;
}

}  // namespace

Result<std::string> decodeBase64(std::string_view text) {
  if (auto plain = decodePlain(text)) return std::move(*plain);
  return decodeBySymbol(text);
}

}  // namespace base
