/*
 * Finds where a member's value stands in JSON text by walking the text alongside a real parser.
 * rawObjectMember first has the whole text parsed, which proves it valid and settles which key is
 * meant; Scanner then steps through the top-level members and notes positions. The result is a
 * view into the caller's text and must not outlive it.
 */
#include "updater/launcher/raw_json.h"

#include <string>

#include "base/json.h"

namespace updater {
namespace {

// A cursor that only moves forward and checks little grammar, relying on text that was parsed
// before. take and peek both skip white space, but only take consumes the character.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool take(char c) {
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    skipSpace();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  // Skips one string token; false when it is unterminated.
  bool skipString() {
    if (!take('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '\\') {
        ++pos_;
      } else if (c == '"') {
        return true;
      }
    }
    return false;
  }
  // Skips one value of any kind; the caller validated the whole text as JSON already.
  bool skipValue() {
    skipSpace();
    if (pos_ >= text_.size()) return false;
    if (text_[pos_] == '"') return skipString();
    if (text_[pos_] == '{' || text_[pos_] == '[') {
      int depth = 0;
      while (pos_ < text_.size()) {
        const char c = text_[pos_];
        // Strings are skipped whole so that brackets inside them do not count. In {"a":["]"]} the
        // depth goes 1, 2, then past the string, 1, 0.
        if (c == '"') {
          if (!skipString()) return false;
          continue;
        }
        ++pos_;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return true;
      }
      return false;
    }
    // Numbers, true, false and null have no closing mark, so they end at a separator, white space
    // or the end of the text.
    while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ']' &&
           text_[pos_] != ' ' && text_[pos_] != '\n' && text_[pos_] != '\r' &&
           text_[pos_] != '\t') {
      ++pos_;
    }
    return true;
  }
  size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// The key of the member base::JsonFieldReader reads for key, if there is one.
std::optional<std::string> keyReadFor(const base::Json& object, std::string_view key) {
  const base::Json* found = base::JsonFieldReader::of(object)->find(key);
  for (auto it = object.begin(); found != nullptr && it != object.end(); ++it) {
    // Addresses are compared, not values, because two members may hold equal values.
    if (&it.value() == found) return it.key();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> rawObjectMember(std::string_view text, std::string_view key) {
  auto whole = base::parseJson(text);
  if (!whole || !whole->is_object()) return std::nullopt;
  const auto wanted = keyReadFor(*whole, key);
  if (!wanted) return std::nullopt;
  Scanner s(text);
  if (!s.take('{')) return std::nullopt;
  std::optional<std::string_view> found;
  while (!s.peek('}')) {
    s.skipSpace();
    const size_t keyStart = s.pos();
    if (!s.skipString()) return std::nullopt;
    // The key is decoded before comparing, so one written with escapes still matches.
    auto name = base::parseJson(text.substr(keyStart, s.pos() - keyStart));
    if (!s.take(':')) return std::nullopt;
    s.skipSpace();
    // Noted after the white space, so the slice holds the value alone: in {"a": 12} it runs from 6
    // to 8 and gives 12.
    const size_t valueStart = s.pos();
    if (!s.skipValue()) return std::nullopt;
    // A repeated key: the parser keeps its last value, and so does this.
    if (name && name->get<std::string>() == *wanted) {
      found = text.substr(valueStart, s.pos() - valueStart);
    }
    if (!s.take(',')) break;
  }
  return found;
}

}  // namespace updater
