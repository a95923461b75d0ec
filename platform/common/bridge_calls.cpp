/*
 * Keeps the table of functions a page may call and carries out those calls. A call goes from JSON
 * text through the name lookup and the argument check to the bound function, and its result is
 * encoded back to JSON text; a failure at any of these steps becomes an error result. One mutex
 * guards the table and the flag that tells whether the current names were already handed out.
 */
#include "platform/bridge_calls.h"

#include "base/log.h"
#include "platform/bridge_args.h"
#include "platform/stack_trace.h"

namespace platform {
namespace {

// A failing function rejects its own call and nothing else.
base::Result<base::Json> runGuarded(const std::string& name, const BoundFunction& fn,
                                    const std::vector<base::Json>& args) {
  try {
    return fn(args);
  } catch (const std::exception& e) {
    base::logf("[Window] 桥接函数 {} 失败: {}\n{}", name, e.what(), currentStackTrace());
  }
  return base::fail(name + " failed");
}

}  // namespace

void BridgeCalls::bind(const std::string& name, std::vector<ArgType> params, BoundFunction fn) {
  std::lock_guard lock(mu_);
  // Rebinding a known name leaves the flag alone, since the list of names stays the same.
  if (!bindings_.contains(name)) {
    names_.push_back(name);
    namesTaken_ = false;
  }
  bindings_[name] = Binding{std::move(params), std::move(fn)};
}

std::optional<std::vector<std::string>> BridgeCalls::takeChangedNames() {
  std::lock_guard lock(mu_);
  if (namesTaken_ || names_.empty()) return std::nullopt;
  namesTaken_ = true;
  return names_;
}

void BridgeCalls::namesWanted() {
  std::lock_guard lock(mu_);
  namesTaken_ = false;
}

// Returns a copy, so the bound function runs without the lock and may itself call bind.
std::optional<BridgeCalls::Binding> BridgeCalls::find(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = bindings_.find(name);
  if (it == bindings_.end()) return std::nullopt;
  return it->second;
}

base::Result<std::string> BridgeCalls::call(const std::string& message) const {
  auto parsed = base::parseJson(message);
  if (!parsed || !parsed->is_object() || !parsed->contains("name")) {
    return base::fail("malformed bridge message");
  }
  // A name that isn't a string becomes empty and goes through the lookup like any other.
  const std::string name =
      (*parsed)["name"].is_string() ? (*parsed)["name"].get<std::string>() : std::string();
  const auto binding = find(name);
  if (!binding) return base::fail("unknown function " + name);
  auto checked = checkBridgeArgs(name, parsed->value("args", base::Json::array()), binding->params);
  if (!checked) return base::fail(checked.error().text());
  const auto result = runGuarded(name, binding->fn, *checked);
  if (!result) return base::fail(result.error().text());
  return base::encodeJson(*result);
}

}  // namespace platform
