// The host's side of the engine's callbacks in tests: the window host's own handlers, counted
// while they live.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>

#include "platform/windows/gui/webview2/com_handler.h"

namespace testsupport {

// Handlers alive now: the engine must let go of every one it was given.
inline std::atomic<long> liveCallbacks{0};

struct LiveCallback {
  LiveCallback() { ++liveCallbacks; }
  ~LiveCallback() { --liveCallbacks; }
  LiveCallback(const LiveCallback&) = delete;
  LiveCallback& operator=(const LiveCallback&) = delete;
};

// A new handler holding one reference, which the caller gives back with Release.
template <typename Interface, typename... Args>
Interface* callback(const IID& iid,
                    std::type_identity_t<std::function<HRESULT(Args...)>> function) {
  auto live = std::make_shared<LiveCallback>();
  return platform::win::handler<Interface, Args...>(
             iid,
             [live, function = std::move(function)](Args... args) { return function(args...); })
      .release();
}

}  // namespace testsupport
