#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/bridge_calls.h"

// The seam between a web-view window and the web engine inside it. Everything here runs on the
// window's own thread.
namespace platform::win {

// What a window gives its engine: the page's origin, its bound functions and the host's hooks.
struct EngineSetup {
  // The only origin the view may load besides about:blank, and the only one that may call the
  // bound functions.
  std::string allowedOrigin;
  // Outlives the engine view.
  BridgeCalls* bridge = nullptr;
  // A page's request for another window.
  std::function<void(const std::string& address)> onNewWindow;
  // The page's process ended or hangs; the view is blank until something is loaded again.
  std::function<void(const std::string& reason)> onGone;
  // The engine's browser process ended: this view is closed for good, a new one has to be made.
  std::function<void()> onBrowserGone;
  // Queues work on the window thread, to run once the engine's current event has returned (the
  // engine allows no nested message loop inside its events).
  std::function<void(std::function<void()>)> later;
};

class EngineView {
 public:
  virtual ~EngineView() = default;
  // Fills the window's client area.
  virtual void resize(const RECT& bounds) = 0;
  virtual base::Result<void> navigate(const std::string& url) = 0;
  virtual base::Result<void> reload() = 0;
  // Runs script in the page without waiting for its result.
  virtual base::Result<void> evaluate(const std::string& script) = 0;
  // Runs script in the page; done gets the value it gives as JSON ("null" for none), or nothing
  // when the engine could not run it.
  virtual base::Result<void> evaluateForValue(
      const std::string& script, std::function<void(std::optional<std::string> json)> done) = 0;
  // Gives the page the keyboard focus its window just got.
  virtual void focus() = 0;
  // The window moved: the engine places its pop-ups (drop-downs, the input method's window) anew.
  virtual void parentMoved() = 0;
  // Whether the engine renders the page: off while the window is hidden or minimised (the page
  // keeps running, its document hidden), on just before it shows.
  virtual void setVisible(bool visible) = 0;
  // The window is on screen now: a page loaded while it was not is made to paint, which the
  // engine may otherwise leave blank.
  virtual void shown() = 0;
  // Lets go of the engine; nothing is called back afterwards.
  virtual void close() = 0;
  // As close, after the engine's browser process ended: also waits (at most limit) until the
  // engine has let go of the user data folder, so that a new view can be made on it.
  virtual void closeAfterBrowserExit(std::chrono::milliseconds limit) = 0;
};

// Puts a web view in the window, running the thread's messages until the engine has it ready.
base::Result<std::unique_ptr<EngineView>> createEngineView(HWND window, EngineSetup setup);

}  // namespace platform::win
