// A web view: its controller (bounds, visibility, close), the web view itself (navigation, scripts,
// web messages, new windows, process failures) and its settings. All of it lives on the thread
// that created the controller, and every event is raised from that thread's message loop.
#pragma once

#include <string>
#include <vector>

#include "com_support.h"
#include "http_get.h"
#include "web_view_base.h"

namespace webview2_double {

// WebView below refers to Settings only through a Ref, so this declaration is enough until the
// full class follows. It is also why the constructor, the destructor and get_Settings have no body
// inside WebView: an inline body there would be compiled while Settings is still an incomplete
// type.
class Settings;

class WebView : public WebViewBase {
 public:
  // Puts the web view's window in the parent; null when that fails.
  static Ref<WebView> create(HWND parent);

  HWND viewWindow() const { return viewWindow_; }
  bool closed() const { return closed_; }
  bool usable() const { return !closed_ && viewWindow_; }
  void close();
  // What the controller asks of its view: this one has no page to size or focus beyond its window.
  void setVisible(bool visible) { ::ShowWindow(viewWindow_, visible ? SW_SHOWNA : SW_HIDE); }
  void resize(int, int) {}
  void focus() { ::SetFocus(viewWindow_); }
  void doPageAction(ULONG_PTR action, const std::wstring& argument);
  // The web view's renderer or browser process failed as kind says.
  void failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void onViewWindowDestroyed();

  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return coString(documentUri_, uri); }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                          ICoreWebView2ExecuteScriptCompletedHandler* h) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) override;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override {
    if (!value) return E_POINTER;
    *value = ::GetCurrentProcessId();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;

 private:
  WebView();
  ~WebView() override;
  std::string name() const;
  void startNavigation(const std::wstring& uri, BOOL userInitiated);
  void onNavigationStarting(const std::wstring& uri, UINT64 id, BOOL userInitiated);
  void onDocumentFetched(const std::wstring& uri, UINT64 id, const HttpResult& result);
  void completeNavigation(UINT64 id, BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS error);
  void postWebMessageFromPage(const std::wstring& json);
  void openWindowFromPage(const std::wstring& uri);

  HWND viewWindow_ = nullptr;
  HWND taskWindow_ = nullptr;
  bool closed_ = false;
  Ref<Settings> settings_;
  std::wstring documentUri_;      // empty while no page is shown
  std::wstring reloadUri_;        // the last document loaded, even after its process failed
  UINT64 pendingNavigation_ = 0;  // the navigation whose document is being fetched
  UINT64 lastNavigation_ = 0;
  std::vector<std::pair<std::wstring, std::wstring>> scripts_;  // id, script
  UINT64 lastScript_ = 0;
};

// Each property is one BOOL field with a getter and a setter that share the helpers get and put.
// The object holds the view's window handle and not the WebView, so the two do not keep each other
// alive through a reference cycle.
class Settings : public ComObject<ICoreWebView2Settings> {
 public:
  explicit Settings(HWND viewWindow);

  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) override {
    return get(script_, value);
  }
  // The field goes to put by reference so that the shared helper can change it, and the name goes
  // along as plain text. The compiler cannot check that the two belong together, so a new property
  // needs its own name and its own field in both methods.
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) override {
    return put("IsScriptEnabled", script_, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) override {
    return get(webMessage_, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override {
    return put("IsWebMessageEnabled", webMessage_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) override {
    return get(scriptDialogs_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) override {
    return put("AreDefaultScriptDialogsEnabled", scriptDialogs_, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) override {
    return get(statusBar_, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override {
    return put("IsStatusBarEnabled", statusBar_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) override {
    return get(devTools_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
    return put("AreDevToolsEnabled", devTools_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) override {
    return get(contextMenus_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
    return put("AreDefaultContextMenusEnabled", contextMenus_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) override {
    return get(hostObjects_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override {
    return put("AreHostObjectsAllowed", hostObjects_, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) override {
    return get(zoomControl_, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override {
    return put("IsZoomControlEnabled", zoomControl_, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) override {
    return get(errorPage_, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) override {
    return put("IsBuiltInErrorPageEnabled", errorPage_, value);
  }

  // For use inside the double: it reads the same field as get_IsWebMessageEnabled, but without an
  // out pointer or an HRESULT to check. Any non-zero BOOL counts as true.
  bool webMessagesEnabled() const { return webMessage_; }

 private:
  // A null pointer gives E_POINTER and nothing is written. Otherwise the stored BOOL is copied out
  // as it is, without being reduced to TRUE or FALSE.
  static HRESULT get(BOOL setting, BOOL* value) {
    if (!value) return E_POINTER;
    *value = setting;
    return S_OK;
  }
  HRESULT put(const char* name, BOOL& setting, BOOL value);

  HWND viewWindow_;
  // The engine's defaults: everything on.
  BOOL script_ = TRUE, webMessage_ = TRUE, scriptDialogs_ = TRUE, statusBar_ = TRUE,
       devTools_ = TRUE, contextMenus_ = TRUE, hostObjects_ = TRUE, zoomControl_ = TRUE,
       errorPage_ = TRUE;
};

}  // namespace webview2_double
