#include "base/json.h"

#include <limits>

namespace base {
namespace {

// After dumping, these bytes can only stand inside strings, so replacing them is safe.
std::string makeHtmlSafe(const std::string& encoded) {
  std::string out;
  out.reserve(encoded.size() + 16);
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < encoded.size() && encoded[i + 1] == '\x80' &&
               (encoded[i + 2] == '\xA8' || encoded[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9, so the third byte picks the escape.
      // The two extra bytes are skipped below; any other sequence starting with E2 is copied
      // unchanged.
      out += encoded[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

template <class J>
std::string encode(const J& value, int indent) {
  // With ASCII-only output off, non-ASCII characters stay as raw UTF-8, which is the form
  // makeHtmlSafe looks for. The replace handler keeps dump from throwing on invalid UTF-8.
  return makeHtmlSafe(value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid.
size_t validSequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  // Bounds for the second byte only. They are narrowed for four lead bytes: E0 and F0 exclude
  // overlong forms, ED excludes surrogates, and F4 excludes values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The length test must come before the continuation bytes are read, since a sequence may be cut
  // off by the end of the text.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string encodeJson(const Json& value, int indent) {
  return encode(value, indent);
}
std::string encodeJson(const OrderedJson& value, int indent) {
  return encode(value, indent);
}

std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Valid runs are copied whole: large messages are almost all ASCII.
  size_t run = 0;
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = validSequenceLength(text, i);
    if (n == 0) {
      out.append(text.substr(run, i - run));
      out += "\xEF\xBF\xBD";
      run = ++i;
    } else {
      i += n;
    }
  }
  out.append(text.substr(run));
  return out;
}

Result<Json> parseJson(std::string_view text) {
  // Turning exceptions off makes a syntax error come back as a discarded value, which is tested
  // next.
  Json value = Json::parse(sanitizeUtf8(text), nullptr, false);
  if (value.is_discarded()) return fail("invalid JSON");
  return value;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded; bytes of multi-byte characters must match exactly.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The reader keeps a pointer to the value, not a copy, so the value must outlive it.
Result<JsonFieldReader> JsonFieldReader::of(const Json& value) {
  if (value.is_null()) return JsonFieldReader(nullptr);
  if (!value.is_object())
    return fail(std::string("cannot decode ") + value.type_name() + " into an object");
  return JsonFieldReader(&value);
}

const Json* JsonFieldReader::find(std::string_view name) const {
  if (!object_) return nullptr;
  auto exact = object_->find(name);
  if (exact != object_->end()) return &*exact;
  // When several keys differ only in case, the first in the object's sorted order wins: for
  // "name", "NAME" is found before "Name".
  for (auto it = object_->begin(); it != object_->end(); ++it) {
    if (equalsIgnoreCase(it.key(), name)) return &it.value();
  }
  return nullptr;
}

namespace {
std::unexpected<Error> wrongType(std::string_view name, const Json& v, const char* want) {
  return fail("cannot decode " + std::string(v.type_name()) + " into " + want + " field " +
              std::string(name));
}
}  // namespace

Result<void> JsonFieldReader::text(std::string_view name, std::string& out) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return wrongType(name, *v, "text");
  out = v->get<std::string>();
  return {};
}

Result<void> JsonFieldReader::integer(std::string_view name, int64_t& out) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return {};
  // The library counts unsigned numbers as integers too, so they are excluded here and
  // range-checked below.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
    return {};
  }
  if (v->is_number_unsigned() &&
      v->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    out = int64_t(v->get<uint64_t>());
    return {};
  }
  // Fractions and unsigned values above the int64_t maximum, such as 9223372036854775808, also end
  // here, as do non-numbers.
  return wrongType(name, *v, "integer");
}

Result<void> JsonFieldReader::integer(std::string_view name, int& out) const {
  // Starting from the current value means a missing or null member passes the range check and
  // writes the same number back.
  int64_t wide = out;
  if (auto r = integer(name, wide); !r) return r;
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return fail("number out of range for field " + std::string(name));
  }
  out = int(wide);
  return {};
}

Result<void> JsonFieldReader::boolean(std::string_view name, bool& out) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return wrongType(name, *v, "boolean");
  out = v->get<bool>();
  return {};
}

Result<void> JsonFieldReader::textList(std::string_view name, std::vector<std::string>& out) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return wrongType(name, *v, "list");
  // Items are gathered aside, so a bad element leaves the caller's list untouched.
  std::vector<std::string> items;
  for (const Json& item : *v) {
    if (item.is_null()) {
      // A null element becomes an empty string, so later items keep their positions.
      items.emplace_back();
    } else if (item.is_string()) {
      items.push_back(item.get<std::string>());
    } else {
      return wrongType(name, item, "text list");
    }
  }
  out = std::move(items);
  return {};
}

}  // namespace base
