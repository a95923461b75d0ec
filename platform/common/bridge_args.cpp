/*
 * Turns the arguments of a page's call into the values a bound function may rely on, or an error
 * naming the function. checkBridgeArgs checks the list and its length, then has checkOne test each
 * value against its declared type.
 */
#include "platform/bridge_args.h"

#include <fmt/format.h>

namespace platform {
namespace {

// A null stands for the type's empty value: "", 0 or false.
base::Result<base::Json> checkOne(const base::Json& v, ArgType type) {
  switch (type) {
    case ArgType::Text:
      if (v.is_null()) return base::Json("");
      if (v.is_string()) return v;
      break;
    case ArgType::Integer:
      if (v.is_null()) return base::Json(int64_t{0});
      if (v.is_number_integer() && !v.is_number_unsigned()) return v;
      // Unsigned values are accepted only while they fit int64_t: 5 is converted,
      // 9223372036854775808 is refused.
      if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(INT64_MAX)) {
        return base::Json(v.get<int64_t>());
      }
      break;
    case ArgType::Boolean:
      if (v.is_null()) return base::Json(false);
      if (v.is_boolean()) return v;
      break;
  }
  // Indexed by the value of ArgType, so the order must follow the enum's.
  static const char* names[] = {"text", "integer", "boolean"};
  return base::fail(fmt::format("cannot use {} as {}", v.dump(), names[static_cast<int>(type)]));
}

}  // namespace

base::Result<std::vector<base::Json>> checkBridgeArgs(const std::string& name,
                                                      const base::Json& args,
                                                      const std::vector<ArgType>& params) {
  if (!args.is_array()) return base::fail(name + ": arguments are not a list");
  if (args.size() != params.size()) {
    return base::fail(fmt::format("{}: function expects {} arguments, received {}", name,
                                  params.size(), args.size()));
  }
  std::vector<base::Json> out;
  out.reserve(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    auto v = checkOne(args[i], params[i]);
    // Positions count from 1 in the message: args[0] is "argument 1".
    if (!v) return base::failWrap(fmt::format("{}: argument {}: ", name, i + 1), v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace platform
