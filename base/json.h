#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

// Maps keep their keys sorted; records are written in field order.
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact (indent < 0) or indented JSON, HTML-safe: inside strings <, > and & come out as
// \u003c, \u003e, \u0026, U+2028/U+2029 as \u2028/\u2029, and invalid UTF-8 as U+FFFD.
std::string encodeJson(const Json& value, int indent = -1);
std::string encodeJson(const OrderedJson& value, int indent = -1);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view text);

// Parses JSON text; invalid UTF-8 inside is read as U+FFFD rather than failing.
Result<Json> parseJson(std::string_view text);

// Reads record fields out of a decoded JSON object the forgiving way peers expect: keys are
// matched without regard to letter case, a missing key or null leaves the field as it was,
// and a value of the wrong type is an error (which fails the whole decode).
class JsonFieldReader {
 public:
  // Fails unless the value is an object (null reads as an empty object).
  static Result<JsonFieldReader> of(const Json& value);

  // The member whose key equals name ignoring case (an exact match wins), or nullptr.
  const Json* find(std::string_view name) const;

  Result<void> text(std::string_view name, std::string& out) const;
  Result<void> integer(std::string_view name, int64_t& out) const;
  Result<void> integer(std::string_view name, int& out) const;
  Result<void> boolean(std::string_view name, bool& out) const;
  Result<void> textList(std::string_view name, std::vector<std::string>& out) const;

 private:
  explicit JsonFieldReader(const Json* object) : object_(object) {}
  const Json* object_;  // null for a JSON null
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace base
