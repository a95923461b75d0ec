/*
 * Reads the clipboard's text for a thread other than the GUI thread. The request is posted there,
 * and GTK's callback fulfils a promise on which the caller waits for a limited time.
 */
#include "platform/clipboard.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "platform/gui_thread.h"

namespace platform {
namespace {

// How long the clipboard's owner gets to hand over its text.
constexpr std::chrono::seconds kOwnerTimeout{2};

using TextPromise = std::promise<std::optional<std::string>>;

void onText(GtkClipboard*, const gchar* text, gpointer data) {
  // Takes over the promise released by readClipboardText, so it is freed here even if the caller
  // has already timed out.
  std::unique_ptr<TextPromise> promise(static_cast<TextPromise*>(data));
  promise->set_value(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
}

}  // namespace

base::Result<std::string> readClipboardText() {
  // Waiting here would block the very loop that has to deliver the text.
  if (onGuiThread()) return base::fail("clipboard read on the GUI thread");
  auto promise = std::make_unique<TextPromise>();
  auto answer = promise->get_future();
  // Asked asynchronously: the GUI thread never waits for another program.
  auto posted = postToGuiThread([p = promise.release()] {
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), onText, p);
  });
  if (!posted) return base::failWrap("clipboard unavailable: ", posted.error());
  if (answer.wait_for(kOwnerTimeout) != std::future_status::ready) {
    return base::fail("clipboard owner did not answer");
  }
  auto text = answer.get();
  if (!text) return base::fail("clipboard holds no text");
  return *text;
}

}  // namespace platform
