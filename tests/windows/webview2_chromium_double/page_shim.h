// The page side of web messages, put in every document before the host's own scripts: the
// engine's window.chrome.webview over a binding the double listens to.
#pragma once

namespace webview2_chromium {

// The binding the shim posts through (its argument: the message as JSON text).
inline constexpr char kPostBinding[] = "__webview2DoublePost";
// What the double calls in the page to deliver a host's message (its argument: the message).
inline constexpr char kDeliver[] = "__webview2DoubleDeliver";

inline constexpr char kPageShim[] = R"js((function () {
  var post = window.__webview2DoublePost;
  if (typeof post !== 'function' || (window.chrome && window.chrome.webview)) return;
  var listeners = [];
  var webview = {
    postMessage: function (message) {
      var json = JSON.stringify(message);
      if (json === undefined) throw new TypeError('postMessage: the message is not serializable');
      post(json);
    },
    addEventListener: function (type, listener) {
      if (type === 'message' && typeof listener === 'function' && listeners.indexOf(listener) < 0)
        listeners.push(listener);
    },
    removeEventListener: function (type, listener) {
      var at = listeners.indexOf(listener);
      if (type === 'message' && at >= 0) listeners.splice(at, 1);
    },
  };
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', { value: webview });
  Object.defineProperty(window, '__webview2DoubleDeliver', {
    value: function (data) {
      var event = new MessageEvent('message', { data: data });
      listeners.slice().forEach(function (listener) {
        try {
          listener.call(webview, event);
        } catch (e) {
          setTimeout(function () { throw e; });
        }
      });
    },
  });
})();)js";

}  // namespace webview2_chromium
