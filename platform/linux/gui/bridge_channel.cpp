// Bound functions and page calls run on the window thread; each promise is settled on the GUI
// thread.
#include "platform/linux/gui/bridge_channel.h"

#include "platform/gui_thread.h"
#include "platform/linux/gui/bridge_script.h"

namespace platform::gui {

// Takes its own reference on both objects, because the answer may come long after the signal
// handler has returned; the task posted by answer() drops them.
PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

PendingReply::~PendingReply() {
  if (reply_ != nullptr) answer(base::fail("window closed"));
}

void PendingReply::answer(base::Result<std::string> jsonText) {
  // Emptying the members makes a second answer, or the destructor after an answer, do nothing. The
  // task captures the bare pointers instead of this, so the PendingReply may be gone before it
  // runs.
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
  calls_.bind(name, std::move(params), std::move(fn));
}

std::optional<std::string> BridgeChannel::takeChangedScript() {
  // Taking the names also marks them as delivered, so a caller that drops the script gets nothing
  // until the names change again.
  auto names = calls_.takeChangedNames();
  if (!names) return std::nullopt;
  return bridgeScript(*names);
}

void BridgeChannel::call(const std::string& message, PendingReply& reply) const {
  reply.answer(calls_.call(message));
}

}  // namespace platform::gui
