// Bound functions and page calls run on the window thread; each promise is settled on the GUI
// thread.
#include "platform/linux/gui/bridge_channel.h"

#include "base/log.h"
#include "platform/bridge_args.h"
#include "platform/gui_thread.h"
#include "platform/linux/gui/bridge_script.h"
#include "platform/stack_trace.h"

namespace platform::gui {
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

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

PendingReply::~PendingReply() {
  if (reply_ != nullptr) answer(base::fail("window closed"));
}

void PendingReply::answer(base::Result<std::string> jsonText) {
  WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
  JSCContext* context = std::exchange(context_, nullptr);
  if (reply == nullptr) return;
  (void)postToGuiThread([reply, context, jsonText = std::move(jsonText)] {
    if (jsonText) {
      JSCValue* value = jsc_value_new_string(context, jsonText->c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, jsonText.error().text().c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

void BridgeChannel::bind(const std::string& name, std::vector<ArgType> params, BoundFunction fn) {
  std::lock_guard lock(mu_);
  if (!bindings_.contains(name)) {
    names_.push_back(name);
    scriptTaken_ = false;
  }
  bindings_[name] = Binding{std::move(params), std::move(fn)};
}

std::optional<std::string> BridgeChannel::takeChangedScript() {
  std::lock_guard lock(mu_);
  if (scriptTaken_ || names_.empty()) return std::nullopt;
  scriptTaken_ = true;
  return bridgeScript(names_);
}

std::optional<BridgeChannel::Binding> BridgeChannel::find(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = bindings_.find(name);
  if (it == bindings_.end()) return std::nullopt;
  return it->second;
}

void BridgeChannel::call(const std::string& message, PendingReply& reply) const {
  auto parsed = base::parseJson(message);
  if (!parsed || !parsed->is_object() || !parsed->contains("name")) {
    reply.answer(base::fail("malformed bridge message"));
    return;
  }
  const std::string name =
      (*parsed)["name"].is_string() ? (*parsed)["name"].get<std::string>() : std::string();
  const auto binding = find(name);
  if (!binding) {
    reply.answer(base::fail("unknown function " + name));
    return;
  }
  auto checked = checkBridgeArgs(name, parsed->value("args", base::Json::array()), binding->params);
  if (!checked) {
    reply.answer(base::fail(checked.error().text()));
    return;
  }
  const auto result = runGuarded(name, binding->fn, *checked);
  if (!result) {
    reply.answer(base::fail(result.error().text()));
    return;
  }
  reply.answer(base::encodeJson(*result));
}

}  // namespace platform::gui
