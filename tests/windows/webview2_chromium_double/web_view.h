// A web view backed by a page target of the browser: navigation, scripts and web messages go
// over the DevTools protocol; what the target paints is shown in a window of its own inside the
// host's window, and that window's mouse and keys go to the target. Lives on the thread that
// created its controller; every event is raised from that thread's message loop.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../webview2_loader_double/com_support.h"
#include "../webview2_loader_double/event_args.h"
#include "../webview2_loader_double/web_view.h"
#include "devtools.h"

namespace webview2_chromium {

using webview2_double::ComObject;
using webview2_double::Ref;

class WebView : public webview2_double::WebViewBase {
 public:
  // Puts the view's window in the parent and opens a target for it; ready gets the outcome.
  static Ref<WebView> create(HWND parent, std::shared_ptr<DevTools> browser,
                             std::function<void(HRESULT)> ready);

  HWND viewWindow() const { return viewWindow_; }
  bool closed() const { return closed_; }
  bool usable() const { return !closed_ && !lost_ && viewWindow_; }
  void close();
  void resize(int width, int height);
  void setVisible(bool visible);
  void focus();
  // From the view's window.
  void paint(HDC dc, const RECT& area);
  void input(const char* method, Json params);
  void onFocusChanged(bool focused);
  void onWindowDestroyed();
  // The double's own test hooks (see channel.h).
  void doTestAction(ULONG_PTR action, const std::wstring& argument);

  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    return webview2_double::coString(documentUri_, uri);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                          ICoreWebView2ExecuteScriptCompletedHandler* h) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) override;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override;
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;

 private:
  WebView();
  ~WebView() override;
  std::string name() const;
  void call(const std::string& method, Json params = Json::object(), Reply reply = {});
  void attach(std::function<void(HRESULT)> ready);
  void onEvent(const Json& message);
  void onBrowserEvent(const Json& message);
  void onRequestPaused(const Json& params);
  void onFrame(const Json& params);
  void onBinding(const Json& params);
  void completeNavigation(BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS error);
  void newWindow(const std::string& targetId, const std::string& url);
  void failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void deliver(const std::wstring& json);
  void screencast();
  void evaluateForTest(const std::wstring& script, bool userGesture);

  HWND viewWindow_ = nullptr;
  HWND taskWindow_ = nullptr;
  std::shared_ptr<DevTools> browser_;
  std::string targetId_;
  std::string session_;
  bool closed_ = false;
  bool lost_ = false;  // with the browser process
  bool visible_ = true;
  bool casting_ = false;
  int width_ = 0, height_ = 0;
  Ref<webview2_double::Settings> settings_;
  std::wstring documentUri_;  // empty while no page is shown
  std::wstring reloadUri_;
  UINT64 pendingNavigation_ = 0;
  UINT64 lastNavigation_ = 0;
  std::set<int> mainContexts_;           // the top document's script contexts
  std::set<std::string> openedTargets_;  // windows the page opened, not yet refused
  // The last picture, top-down 32-bit.
  std::vector<unsigned char> pixels_;
  int pictureWidth_ = 0, pictureHeight_ = 0;
};

}  // namespace webview2_chromium
